#pragma once
// Sending a signature (or its key's probe) so that one silent HSM does not
// hold it while another HSM can sign.
//
// The request goes to the key's HSM with the connection's throttling retry.
// When that HSM leaves it unanswered past its answer wait (answer_watch.hpp),
// the HSM is suspected, and a request that may be sent twice
// (`RequestKind::Repeatable`) on a persistent key goes, under the same key
// handle, to the balancer's pick among the other usable HSMs that hold the
// key. When that HSM is silent too while the first has not answered, the
// request goes once more, to the balancer's pick among the holders not tried
// yet: two silent HSMs do not hold a signature that a third can make until
// their links are declared dead. A look that finds no holder waits for one
// within the call, and has the pool end a connect's back-off, so that a
// holder back from an outage a moment ago takes it. A send whose link is
// lost within its answer wait (or that an HSM connected again refused
// unsent, built for the link before) is no HSM's silence and uses up none
// of those looks: it goes again in its own place, while the request's limit
// allows and no refusal came, to the pick among the usable holders its other
// sends do not hold, its own HSM among them once connected again (an HSM
// back on a new link is first asked for a bound key's half, as a fresh use
// of the key asks it), and a suspected one too when the balancer picks it,
// every usable holder being suspected, as a fresh request goes there then.
// With every HSM down, it waits for one as a fresh request does, and is made
// on the one that comes back. The first answer that says what was asked for
// wins (a signature; for a key's probe, the length refusal that names the
// key's size); a refusal ends the race only
// once no other attempt can still answer, since the other HSM may sign what
// this one refused (a hedge's HSM that has lost its session, say). The
// other answer, when it comes, is no fault: it is wiped and dropped, and
// ends its HSM's suspicion. A request routed to an HSM that
// is already suspected goes to another holder at once. A session key lives
// on one HSM, and a signature that uses up an approval or a token held there
// is `BoundToItsHsm`: they wait for their HSM, which is still suspected.
//
// A repeatable request on a persistent key whose HSM the balancer has set
// aside as slow (a request of its trickle, load_balancer.hpp) is raced from
// the start: a copy goes at once to the balancer's pick among the other
// holders in good standing (neither suspected nor set aside), and the first
// answer that says what was asked for wins, as with a hedge. The slow HSM's
// answer is still read and timed, whoever won: it is what brings the HSM
// back. No caller waits for a set-aside HSM, for a signature or for its
// key's probe, while another holder answers; a request bound to its HSM is
// never raced.

#include "provider/hsm_connection_internal.hpp"
#include "provider/operations/request_support.hpp"
#include "provider/retry_decision.hpp"
#include "wire/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace quillon::provider::operations {

inline constexpr std::string_view kSignatureSendTarget = "quillon_provider::qv1::session::signature_send";

// The outcome of the attempt that decided, and the HSM it went to.
struct SignatureReply {
  SendResult outcome;
  std::shared_ptr<HsmConnection> connection;
};

// What a reply must say to win while another attempt may still answer.
enum class RaceWinner {
  Signature,  // the HSM's success
  KeyProbe,   // the length refusal by which a key's probe names its size
};

boost::asio::awaitable<SignatureReply> send_signature(KeyOnHsm key, wire::HsmRequest request, RequestKind kind,
                                                      RaceWinner winner = RaceWinner::Signature);

}  // namespace quillon::provider::operations
