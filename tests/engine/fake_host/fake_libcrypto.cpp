// A stand-in for a host's libcrypto of the 1.0.2 or 1.1.x generation, which
// cannot be installed here: it exports the functions the engine looks up by
// name, keeps the objects it hands out in the 1.0.2 layouts, and records what
// the engine did with them so a test can check it.
#include "tests/engine/fake_host/fake_libcrypto.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using Callback = void (*)();

// One record for the whole process, shared by the control functions and the exported ones, so
// tests that use it must not overlap. The mutex guards all the other fields. The two version
// numbers are starting values that fake_host_reset replaces.
struct Fake {
  std::mutex mutex;
  unsigned long version_num = 0x1010117fUL;
  unsigned long ssleay = 0x1000214fUL;
  std::map<std::string, int> calls;
  std::set<std::string> refused;
  std::vector<FakeHostError> errors;
};

// Built on first use, which the language makes thread-safe, so a call made while other statics are
// still being constructed finds it ready.
Fake& fake() {
  static Fake instance;
  return instance;
}

// Takes the mutex and releases it before returning. A caller that needs the lock itself must call
// this first, since a std::mutex may not be locked twice by one thread.
void record(const char* name) {
  std::lock_guard lock(fake().mutex);
  ++fake().calls[name];
}

// A refusal lasts until the next fake_host_reset. It works only for functions that ask here: the
// ENGINE and RSA_METHOD setters, RSA_get_default_method, RSA_meth_dup and EC_KEY_METHOD_new.
// Refusing another name changes nothing.
bool refuses(const char* name) {
  std::lock_guard lock(fake().mutex);
  return fake().refused.count(name) != 0;
}

// RSA_METHOD in the 1.0.2 layout (112 bytes); the 1.1.x functions below work
// on the same record, which the engine never looks into on those hosts.
unsigned char g_default_rsa_method[112];
// ECDSA_METHOD in the 1.0.2 layout (48 bytes).
unsigned char g_default_ecdsa_method[48];

using FakeEcKeyMethod = FakeEcKeyMethodView;
// Zeroed, so its sign callbacks are null; its address is what marks it as the default.
FakeEcKeyMethod g_default_ec_key_method{};

// Copies bytes because the records are plain byte arrays with no alignment promised for T. The
// type sets the width: an int at offset 72 fills bytes 72 to 75. The caller must keep offset plus
// size within the record.
template <class T>
void put(void* record, std::size_t offset, T value) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

// Fills the default records while statics are initialised. A string literal passed by value decays
// to a pointer, so offset 0 receives the address of the name, not its characters. The value at 72
// lies where RSA_meth_set_flags writes, so a copy shows it until the engine sets its own.
struct DefaultsInitialiser {
  DefaultsInitialiser() {
    put(g_default_rsa_method, 0, "fake default RSA");
    put<int>(g_default_rsa_method, 72, 0x1234);
    put(g_default_ecdsa_method, 0, "fake default ECDSA");
  }
} g_defaults;

}  // namespace

// A libcrypto's functions are its interface: visible whatever the build's
// default visibility is.
#pragma GCC visibility push(default)
extern "C" {

struct engine_st {
  FakeEngine fields;
};

// --- control -----------------------------------------------------------------

void fake_host_reset(unsigned long version_num, unsigned long ssleay) {
  // Engines already handed out, methods already copied and the default method records are left as
  // they are.
  std::lock_guard lock(fake().mutex);
  fake().version_num = version_num;
  fake().ssleay = ssleay;
  fake().calls.clear();
  fake().refused.clear();
  fake().errors.clear();
}

void fake_host_refuse(const char* name) {
  std::lock_guard lock(fake().mutex);
  fake().refused.insert(name);
}

int fake_host_calls(const char* name) {
  std::lock_guard lock(fake().mutex);
  // Looked up with find, since indexing the map would add an entry for a name that was never
  // called.
  auto it = fake().calls.find(name);
  return it == fake().calls.end() ? 0 : it->second;
}

int fake_host_error_count(void) {
  std::lock_guard lock(fake().mutex);
  return static_cast<int>(fake().errors.size());
}

FakeHostError fake_host_error(int index) {
  std::lock_guard lock(fake().mutex);
  // Index 0 is the oldest error since the last reset. An index past the end throws
  // std::out_of_range, and so does a negative one, which the cast turns into a huge number.
  return fake().errors.at(static_cast<std::size_t>(index));
}

// Zeroed memory, so a field the engine never set reads as null or 0. The caller owns the object
// and returns it to fake_host_engine_free.
ENGINE* fake_host_engine_new(void) {
  return static_cast<ENGINE*>(std::calloc(1, sizeof(ENGINE)));
}

// Points into the engine itself: later setter calls show through it, and it is dead once the
// engine is freed.
const FakeEngine* fake_host_engine_fields(const ENGINE* e) {
  return &e->fields;
}

// Releases the memory only; the finish and destroy callbacks stored in the engine are not run.
void fake_host_engine_free(ENGINE* e) {
  std::free(e);
}

// The same address ECDSA_get_default_method returns, but without counting a call, so a test can
// compare against it and leave the counts alone.
const void* fake_host_default_ecdsa_method(void) {
  return g_default_ecdsa_method;
}

// --- version and errors ------------------------------------------------------

unsigned long OpenSSL_version_num(void) {
  // Recorded before the lock is taken, because record() locks the same mutex.
  record("OpenSSL_version_num");
  std::lock_guard lock(fake().mutex);
  return fake().version_num;
}

unsigned long SSLeay(void) {
  record("SSLeay");
  std::lock_guard lock(fake().mutex);
  return fake().ssleay;
}

void ERR_put_error(int lib, int func, int reason, const char*, int) {
  record("ERR_put_error");
  std::lock_guard lock(fake().mutex);
  // The file and line arguments are dropped; order and duplicates are kept.
  fake().errors.push_back(FakeHostError{lib, func, reason});
}

int ERR_set_mark(void) {
  record("ERR_set_mark");
  return 1;
}

int ERR_pop_to_mark(void) {
  // Errors put since the mark stay in the list, so a test still sees those the engine rolled back.
  record("ERR_pop_to_mark");
  return 1;
}

// --- ENGINE ------------------------------------------------------------------

#define FAKE_SETTER(name, field, type) \
  int name(ENGINE* e, type value) {    \
    record(#name);                     \
    if (refuses(#name)) return 0;      \
    e->fields.field = value;           \
    return 1;                          \
  }

// The call is counted before the refusal is checked, so a refused setter still shows in
// fake_host_calls; it returns 0 and leaves the field unchanged.
FAKE_SETTER(ENGINE_set_id, id, const char*)
FAKE_SETTER(ENGINE_set_name, name, const char*)
FAKE_SETTER(ENGINE_set_init_function, init, EngineCallback)
FAKE_SETTER(ENGINE_set_finish_function, finish, EngineCallback)
FAKE_SETTER(ENGINE_set_destroy_function, destroy, EngineCallback)
FAKE_SETTER(ENGINE_set_RSA, rsa_method, const void*)
FAKE_SETTER(ENGINE_set_EC, ec_key_method, const void*)
FAKE_SETTER(ENGINE_set_ECDSA, ecdsa_method, const void*)
#undef FAKE_SETTER

const void* ENGINE_get_RSA(const ENGINE* e) {
  record("ENGINE_get_RSA");
  return e->fields.rsa_method;
}

const void* ENGINE_get_EC(const ENGINE* e) {
  record("ENGINE_get_EC");
  return e->fields.ec_key_method;
}

// --- BIGNUM (only counted: the engine front does not compute with them) -------

#define FAKE_COUNTED(ret, name, params, value) \
  ret name params {                            \
    record(#name);                             \
    return value;                              \
  }
// Each of these answers 0 or null whatever its arguments are, and writes nothing through output
// pointers.
FAKE_COUNTED(int, BN_bn2bin, (const void*, unsigned char*), 0)
FAKE_COUNTED(int, BN_num_bits, (const void*), 0)
FAKE_COUNTED(void*, BN_bin2bn, (const unsigned char*, int, void*), nullptr)
FAKE_COUNTED(unsigned long, BN_get_word, (const void*), 0)
FAKE_COUNTED(void*, BN_dup, (const void*), nullptr)
FAKE_COUNTED(void*, BN_new, (), nullptr)
FAKE_COUNTED(void*, BN_CTX_new, (), nullptr)
FAKE_COUNTED(void*, BN_CTX_get, (void*), nullptr)
FAKE_COUNTED(const void*, RSA_get0_d, (const void*), nullptr)
FAKE_COUNTED(const void*, RSA_get0_n, (const void*), nullptr)
FAKE_COUNTED(const void*, RSA_get0_e, (const void*), nullptr)
FAKE_COUNTED(int, RSA_set0_key, (void*, void*, void*, void*), 0)
FAKE_COUNTED(int, RSA_set0_factors, (void*, void*, void*), 0)
FAKE_COUNTED(int, RSA_set0_crt_params, (void*, void*, void*, void*), 0)
FAKE_COUNTED(const void*, EC_KEY_get0_group, (const void*), nullptr)
FAKE_COUNTED(const void*, EC_KEY_get0_private_key, (const void*), nullptr)
FAKE_COUNTED(const void*, EC_KEY_get0_public_key, (const void*), nullptr)
FAKE_COUNTED(int, EC_GROUP_get_curve_name, (const void*), 0)
FAKE_COUNTED(int, i2o_ECPublicKey, (const void*, unsigned char**), 0)
FAKE_COUNTED(int, EC_KEY_set_public_key, (void*, const void*), 0)
FAKE_COUNTED(int, EC_KEY_set_private_key, (void*, const void*), 0)
FAKE_COUNTED(void*, EC_GROUP_dup, (const void*), nullptr)
FAKE_COUNTED(int, EC_GROUP_get_order, (const void*, void*, void*), 0)
FAKE_COUNTED(int, i2d_ECPKParameters, (const void*, unsigned char**), 0)
FAKE_COUNTED(void*, EC_POINT_new, (const void*), nullptr)
FAKE_COUNTED(int, EC_POINT_oct2point, (const void*, void*, const unsigned char*, size_t, void*), 0)
FAKE_COUNTED(int, EC_GROUP_get_curve_GFp, (const void*, void*, void*, void*, void*), 0)
FAKE_COUNTED(int, i2d_ECDSA_SIG, (const void*, unsigned char**), 0)
FAKE_COUNTED(void*, ECDSA_SIG_new, (), nullptr)
FAKE_COUNTED(int, ECDSA_SIG_set0, (void*, void*, void*), 0)
#undef FAKE_COUNTED

#define FAKE_COUNTED_VOID(name, params) \
  void name params {                    \
    record(#name);                      \
  }
FAKE_COUNTED_VOID(BN_free, (void*))
FAKE_COUNTED_VOID(BN_clear_free, (void*))
FAKE_COUNTED_VOID(BN_CTX_start, (void*))
FAKE_COUNTED_VOID(BN_CTX_end, (void*))
FAKE_COUNTED_VOID(BN_CTX_free, (void*))
FAKE_COUNTED_VOID(EC_GROUP_free, (void*))
FAKE_COUNTED_VOID(EC_POINT_free, (void*))
FAKE_COUNTED_VOID(ECDSA_SIG_free, (void*))
#undef FAKE_COUNTED_VOID

// --- RSA_METHOD (1.1.x functions over the 1.0.2 layout) ------------------------

const void* RSA_get_default_method(void) {
  record("RSA_get_default_method");
  // The result is the shared static record: the engine may copy it but must not free it.
  return refuses("RSA_get_default_method") ? nullptr : g_default_rsa_method;
}

// Copies the full 112 bytes, so the source must be a whole record. The copy starts with the
// default's name and flags, and belongs to the caller until RSA_meth_free.
void* RSA_meth_dup(const void* method) {
  record("RSA_meth_dup");
  if (refuses("RSA_meth_dup")) return nullptr;
  void* copy = std::malloc(112);
  std::memcpy(copy, method, 112);
  return copy;
}

#define FAKE_METHOD_SETTER(name, offset, type) \
  int name(void* method, type value) {         \
    record(#name);                             \
    if (refuses(#name)) return 0;              \
    put(method, offset, value);                \
    return 1;                                  \
  }
// Offsets assume 8-byte pointers: the keygen callback at 104 fills bytes 104 to 111, the last of
// the record. As with the engine setters, a refused call is counted but writes nothing.
FAKE_METHOD_SETTER(RSA_meth_set1_name, 0, const char*)
FAKE_METHOD_SETTER(RSA_meth_set_flags, 72, int)
FAKE_METHOD_SETTER(RSA_meth_set_init, 56, Callback)
FAKE_METHOD_SETTER(RSA_meth_set_finish, 64, Callback)
FAKE_METHOD_SETTER(RSA_meth_set_priv_enc, 24, Callback)
FAKE_METHOD_SETTER(RSA_meth_set_priv_dec, 32, Callback)
FAKE_METHOD_SETTER(RSA_meth_set_mod_exp, 40, Callback)
FAKE_METHOD_SETTER(RSA_meth_set_sign, 88, Callback)
FAKE_METHOD_SETTER(RSA_meth_set_keygen, 104, Callback)
#undef FAKE_METHOD_SETTER

void RSA_meth_free(void* method) {
  record("RSA_meth_free");
  // Valid only for a copy from RSA_meth_dup, as the default record is not heap memory.
  std::free(method);
}

// --- EC_KEY_METHOD (1.1.x) and ECDSA_METHOD (1.0.2) -------------------------------

const void* EC_KEY_get_default_method(void) {
  record("EC_KEY_get_default_method");
  return &g_default_ec_key_method;
}

void* EC_KEY_METHOD_new(const void* source) {
  record("EC_KEY_METHOD_new");
  if (refuses("EC_KEY_METHOD_new")) return nullptr;
  auto* method = static_cast<FakeEcKeyMethod*>(std::calloc(1, sizeof(FakeEcKeyMethod)));
  // Nothing is copied from the source; the flag only notes that it was the default, judged by
  // address. The sign callbacks stay null until EC_KEY_METHOD_set_sign.
  if (source == &g_default_ec_key_method) method->copied_from_default = 1;
  return method;
}

void EC_KEY_METHOD_free(void* method) {
  record("EC_KEY_METHOD_free");
  std::free(method);
}

void EC_KEY_METHOD_set_sign(void* method, Callback sign, Callback sign_setup, Callback sign_sig) {
  record("EC_KEY_METHOD_set_sign");
  auto* m = static_cast<FakeEcKeyMethod*>(method);
  m->sign = sign;
  m->sign_setup = sign_setup;
  m->sign_sig = sign_sig;
}

void EC_KEY_METHOD_get_sign(const void* method, Callback* sign, Callback* sign_setup, Callback* sign_sig) {
  record("EC_KEY_METHOD_get_sign");
  const auto* m = static_cast<const FakeEcKeyMethod*>(method);
  // Each output may be null when the caller does not want that callback.
  if (sign) *sign = m->sign;
  if (sign_setup) *sign_setup = m->sign_setup;
  if (sign_sig) *sign_sig = m->sign_sig;
}

// The callback is dropped here, as in the compute-key and init setters below: a test can learn
// that the call was made, not what was passed.
void EC_KEY_METHOD_set_keygen(void*, Callback) {
  record("EC_KEY_METHOD_set_keygen");
}

void EC_KEY_METHOD_set_compute_key(void*, Callback) {
  record("EC_KEY_METHOD_set_compute_key");
}

void EC_KEY_METHOD_get_init(const void*, Callback* init, Callback* finish, Callback* copy, Callback* set_group,
                            Callback* set_private, Callback* set_public) {
  record("EC_KEY_METHOD_get_init");
  // Every output that was asked for is set to null, so the caller never reads an uninitialised
  // pointer.
  for (Callback* entry : {init, finish, copy, set_group, set_private, set_public}) {
    if (entry) *entry = nullptr;
  }
}

void EC_KEY_METHOD_set_init(void*, Callback, Callback, Callback, Callback, Callback, Callback) {
  record("EC_KEY_METHOD_set_init");
}

// --- ex_data (1.1.x): no index is given out, so the engine keeps no record of a
// host key object -------------------------------------------------------------------

int CRYPTO_get_ex_new_index(int, long, void*, Callback, Callback, Callback) {
  record("CRYPTO_get_ex_new_index");
  // The failure value is -1 because 0 could be taken for an index.
  return -1;
}

void* CRYPTO_get_ex_data(const void*, int) {
  record("CRYPTO_get_ex_data");
  return nullptr;
}

void* RSA_get_ex_data(const void*, int) {
  record("RSA_get_ex_data");
  return nullptr;
}

int RSA_set_ex_data(void*, int, void*) {
  record("RSA_set_ex_data");
  return 0;
}

void* EC_KEY_get_ex_data(const void*, int) {
  record("EC_KEY_get_ex_data");
  return nullptr;
}

int EC_KEY_set_ex_data(void*, int, void*) {
  record("EC_KEY_set_ex_data");
  return 0;
}

const void* ECDSA_get_default_method(void) {
  record("ECDSA_get_default_method");
  return g_default_ecdsa_method;
}

}  // extern "C"
#pragma GCC visibility pop
