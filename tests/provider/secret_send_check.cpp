// A plan that would put a request or reply held in locked memory on a plain
// link must not compile: tests/provider/CMakeLists.txt compiles this file with
// each such plan (the compiler's output must name the reason) and, as a
// control, with the plans that are allowed.

#include "provider/hsm_connection.hpp"

#include <utility>

namespace quillon::provider {

void plans(HsmConnection& connection, wire::SecretHsmRequest secret, wire::HsmRequest for_secret_reply,
           wire::HsmRequest plain) {
#if defined(QUILLON_SECRET_REQUEST_ON_PLAIN_LINK)
  (void)connection.send(std::move(secret), {.path = SendPath::CryptographicServer});
  (void)for_secret_reply;
  (void)plain;
#elif defined(QUILLON_SECRET_REPLY_ON_PLAIN_LINK)
  (void)connection.send<wire::SecretHsmResponse>(std::move(for_secret_reply), {.path = SendPath::ManagementServer});
  (void)secret;
  (void)plain;
#else
  (void)connection.send(std::move(secret), {.path = SendPath::ManagementE2e, .kind = RequestKind::SentOnce});
  (void)connection.send<wire::SecretHsmResponse>(std::move(for_secret_reply), {.path = SendPath::CryptographicE2e});
  (void)connection.send(std::move(plain), {.path = SendPath::ManagementServer});
#endif
}

}  // namespace quillon::provider
