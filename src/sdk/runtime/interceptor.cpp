/*
 * Writes the handle's debug form by wrapping the held interceptor, so that interceptor's own debug
 * runs nested inside.
 */
#include "sdk/runtime/interceptor.hpp"

namespace quillon::sdk::interceptors {

void SharedInterceptor::debug(Formatter& f) const {
  struct Inner {
    const Intercept& i;
    void debug(Formatter& g) const { i.debug(g); }
  };
  f.debug_struct("SharedInterceptor").field("interceptor", Inner{*interceptor_}).finish();
}

}  // namespace quillon::sdk::interceptors
