#pragma once
// Control interface of the fake host libcrypto (see fake_libcrypto.cpp).

#include <cstddef>

extern "C" {

typedef struct engine_st ENGINE;
typedef int (*EngineCallback)(ENGINE*);

// What the engine set on a fake ENGINE.
struct FakeEngine {
  const char* id;
  const char* name;
  EngineCallback init;
  EngineCallback finish;
  EngineCallback destroy;
  const void* rsa_method;     // 1.0.2 RSA_METHOD layout
  const void* ec_key_method;  // 1.1.x EC_KEY_METHOD (fake layout below)
  const void* ecdsa_method;   // 1.0.2 ECDSA_METHOD layout
};

struct FakeHostError {
  int lib;
  int func;
  int reason;
};

// The 1.1.x EC_KEY_METHOD of the fake.
struct FakeEcKeyMethodView {
  void (*sign)();
  void (*sign_setup)();
  void (*sign_sig)();
  int copied_from_default;
};

// Sets what OpenSSL_version_num and SSLeay answer and forgets every record.
void fake_host_reset(unsigned long version_num, unsigned long ssleay);
// Makes the named function fail (0 or NULL) from now on.
void fake_host_refuse(const char* name);
int fake_host_calls(const char* name);
int fake_host_error_count(void);
FakeHostError fake_host_error(int index);

ENGINE* fake_host_engine_new(void);
const FakeEngine* fake_host_engine_fields(const ENGINE* e);
void fake_host_engine_free(ENGINE* e);
const void* fake_host_default_ecdsa_method(void);
}
