#pragma once
// What a request does to the HSM that carries it out, which tells its senders
// whether it may be sent again (provider/retry_decision.hpp).

namespace quillon::provider {

// Whether a request may be carried out twice, declared by every sender that
// sends again. One that makes an object on the HSM (a key generated, imported,
// unwrapped or derived, an object inserted) may already have been carried out
// by an HSM whose link was lost before its answer came: sent again elsewhere,
// the object would exist twice, and the first HSM would keep its copy under a
// handle the cluster may give another key. One that uses up what its HSM
// alone holds (a quorum approval, a key-use token) cannot be carried out by
// another. Only a `Repeatable` request goes to another HSM once it may have
// reached one; a busy answer means the HSM did nothing, so it is sent again
// whatever the kind. A `SentOnce` request is sent once by its connection
// even then: its caller decides about sending it again.
enum class RequestKind { Repeatable, CreatesObject, BoundToItsHsm, SentOnce };

}  // namespace quillon::provider
