// The definitions of the library's exports, the rows of
// engine/export_list.hpp. Everything else is local to the library (the
// version script CMake writes from the same rows).
#include "engine/binder.hpp"
#include "engine/entry_points.hpp"
#include "engine/export_list.hpp"
#include "engine/host/function_table.hpp"

#include <string_view>
#include <type_traits>

#define QUILLON_EXPORT extern "C" __attribute__((visibility("default")))

namespace engine = quillon::engine;

QUILLON_EXPORT int init_engine(engine::ENGINE* e) {
  return engine::init_engine(e);
}

QUILLON_EXPORT int finish_engine(engine::ENGINE* e) {
  return engine::finish_engine(e);
}

QUILLON_EXPORT int destroy_engine(engine::ENGINE* e) {
  return engine::destroy_engine(e);
}

QUILLON_EXPORT int quillon_rsa_init(engine::RSA* rsa) {
  return engine::rsa_init(rsa);
}

QUILLON_EXPORT int quillon_rsa_finish(engine::RSA* rsa) {
  return engine::rsa_finish(rsa);
}

QUILLON_EXPORT int quillon_rsa_sign(int type, const unsigned char* m, unsigned int m_length, unsigned char* sigret,
                                    unsigned int* siglen, const engine::RSA* rsa) {
  return engine::rsa_sign(type, m, m_length, sigret, siglen, rsa);
}

QUILLON_EXPORT int quillon_rsa_private_encrypt(int flen, const unsigned char* from, unsigned char* to, engine::RSA* rsa,
                                               int padding) {
  return engine::rsa_private_encrypt(flen, from, to, rsa, padding);
}

QUILLON_EXPORT int quillon_rsa_private_decrypt(int flen, const unsigned char* from, unsigned char* to, engine::RSA* rsa,
                                               int padding) {
  return engine::rsa_private_decrypt(flen, from, to, rsa, padding);
}

QUILLON_EXPORT int quillon_rsa_mod_exp(engine::BIGNUM* r0, const engine::BIGNUM* i, engine::RSA* rsa,
                                       engine::BN_CTX* ctx) {
  return engine::rsa_mod_exp(r0, i, rsa, ctx);
}

QUILLON_EXPORT int quillon_rsa_key_pair_generation(engine::RSA* rsa, int bits, engine::BIGNUM* e,
                                                   engine::BN_GENCB* cb) {
  return engine::rsa_key_pair_generation(rsa, bits, e, cb);
}

QUILLON_EXPORT int quillon_ec_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
                                   unsigned int* siglen, const engine::BIGNUM* kinv, const engine::BIGNUM* r,
                                   engine::EC_KEY* eckey) {
  return engine::ec_sign(type, dgst, dlen, sig, siglen, kinv, r, eckey);
}

QUILLON_EXPORT int quillon_ec_sign_setup(engine::EC_KEY* eckey, engine::BN_CTX* ctx_in, engine::BIGNUM** kinvp,
                                         engine::BIGNUM** rp) {
  return engine::ec_sign_setup(eckey, ctx_in, kinvp, rp);
}

QUILLON_EXPORT engine::ECDSA_SIG* quillon_ec_sign_sig(const unsigned char* dgst, int dgst_len,
                                                      const engine::BIGNUM* in_kinv, const engine::BIGNUM* in_r,
                                                      engine::EC_KEY* eckey) {
  return engine::ec_sign_sig(dgst, dgst_len, in_kinv, in_r, eckey);
}

// The host's dynamic-engine loader calls these two from inside the host's
// libcrypto, which is where the host's functions are then looked up: a host
// may have loaded it privately, out of the program's global namespace.
QUILLON_EXPORT unsigned long v_check(unsigned long version) {
  engine::note_host_caller(__builtin_return_address(0));
  return engine::v_check(version);
}

QUILLON_EXPORT int bind_engine(engine::ENGINE* e, const char* id, const void* /*host functions: never read*/) {
  engine::note_host_caller(__builtin_return_address(0));
  static constexpr engine::EngineCallbacks kCallbacks{
      .init = init_engine,
      .finish = finish_engine,
      .destroy = destroy_engine,
      .rsa_init = quillon_rsa_init,
      .rsa_finish = quillon_rsa_finish,
      .rsa_sign = quillon_rsa_sign,
      .rsa_private_encrypt = quillon_rsa_private_encrypt,
      .rsa_key_pair_generation = quillon_rsa_key_pair_generation,
      .rsa_mod_exp = quillon_rsa_mod_exp,
      .rsa_private_decrypt = quillon_rsa_private_decrypt,
      .ec_sign = quillon_ec_sign,
      .ec_sign_setup = quillon_ec_sign_setup,
      .ec_sign_sig = quillon_ec_sign_sig,
  };
  return engine::bind_engine(e, id, kCallbacks);
}

// Every row names a function defined above.
#define QUILLON_EXPORT_DEFINED(name) \
  static_assert(std::is_function_v<decltype(::name)>, #name " is listed but not defined here");
QUILLON_ENGINE_EXPORTS(QUILLON_EXPORT_DEFINED)
#undef QUILLON_EXPORT_DEFINED

// The rows CMake read to write the version script are the rows compiled here
// (a row written so that CMake's pattern misses it would leave it local).
#define QUILLON_EXPORT_JOINED(name) #name ","
static_assert(std::string_view(QUILLON_ENGINE_EXPORTS_READ_BY_CMAKE) ==
                  std::string_view(QUILLON_ENGINE_EXPORTS(QUILLON_EXPORT_JOINED)),
              "the version script's exports differ from engine/export_list.hpp's rows");
#undef QUILLON_EXPORT_JOINED
