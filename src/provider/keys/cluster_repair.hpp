#pragma once
// One repair of what an HSM of the cluster lacks, whoever made the keys.
//
// An HSM that lacks keys the others hold is one HSM failure from leaving
// them on one HSM, every use of a missing key finds nothing there, and the
// HSM numbers its next keys into their numbers, so that every key it makes
// meets another under its handle on the others. Two things tell what an HSM
// lacks, and one repair copies it once:
// - What this process made while the HSM could not take it (away, or its
//   copy lost with its link, or a copy beside the call that failed): the key
//   is owed to the HSM (`owe`), with its hash, the nodes that held it and,
//   while the process holds the key object, its masked copy.
// - What the keys listed on the usable HSMs show (the logged-in user's own
//   search, page by page): a key two HSMs or more list and one lacks. Any
//   process that sees an HSM lacking keys copies them, for a maker may end
//   before the HSM is back (a provisioning job makes one key a process). A
//   key on one HSM alone is a new key still being copied, or one its
//   creator removes again: a copy would keep it alive. The HSMs that showed
//   a key missing are listed again at once, and only what is missing from
//   both listings is the HSM's to get: a listing is no snapshot, and a key
//   made while it ran is on its maker before its copies reach the others.
// Each key is copied to an HSM once: owed and found copies of one key are one
// copy, and a listing counts what is copied, under way or given up already.
//
// A copy is read from the key object, or from a holder (the creating HSM
// last, as it is the busiest), inserted under the key's handle (the HSM
// refuses a handle that is taken, so never over another key), checked by the
// key's hash, and the HSM's key cache is told the nodes that hold it. An HSM
// that holds another key under the handle holds either a key no call got,
// made for a creating request cut off as the HSM went, or another creator's
// key: the first carries its call's marker in its `Id` (creation_attempts.hpp)
// with an earlier attempt than a key of the same call the cluster holds, and
// is removed there, after which the copy goes in; the second is tried again
// after `KeySettings::mend_pause`, `kRepairRefusals` times in all (it may be
// a creation under way that its maker removes again), then named once at
// WARN and left off that HSM, which numbers past it; a copy refused for a
// key gone by the read after is made again at once. A key no holder gives
// its masked copy of (one its user does not own) is not copied; a copy that
// got no answer is tried again at the HSM's next connect or after a back-off
// (`KeySettings::owed_copy_back_off`, doubled up to 32 times), never given
// up.
//
// What creation asks (creating_hsm.hpp): while a copy the HSM is to get is
// one it holds nothing under the handle of, the HSM numbers into the key:
// `owes` (this process's keys) and `lacks` (the listed ones) keep creation
// off it. A copy it holds another key under the handle of bars nothing: the
// HSM numbered past it.
//
// A deletion of a key by this process forgets its copies and waits for the
// one under way (`await_under_way`), so that none lands after it.

#include "core/attribute.hpp"
#include "provider/placement/repair_book.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::provider {

class HsmConnection;
class KeyHost;
class PersistentHsmKey;

inline constexpr std::string_view kMendTarget = "quillon_provider::qv1::session::key_management::mend";

// The creation road, before it chooses: when `usable` (each by its link) are
// not the HSMs of the last listing, lists the keys on them and waits for that
// listing (not its copies), at most `KeySettings::listing_wait`. HSMs of the
// cluster still connecting then (back at once with the ones just seen back)
// are waited for first while they answer their connects: a listing without
// them cannot tell which keys the others lack. Returns the usable HSMs the
// creation chooses among, `usable` or more.
boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> list_before_creating(
    std::shared_ptr<KeyHost> host, std::vector<std::shared_ptr<HsmConnection>> usable);

// Something showed that an HSM lacks a key the others hold (`why`, for the
// log): the keys are listed on the usable HSMs and copied where missing,
// beside the calls; returns at once. A request while a listing runs is
// served by one more after it; listings follow each other no sooner than
// `KeySettings::mend_pause` apart.
boost::asio::awaitable<void> mend_cluster(std::shared_ptr<KeyHost> host, std::string_view why);

// A use or a binding of the key under `handle` found no key under its handle
// on `missing` (HSMs by their names, address:port) while another HSM holds
// it: unless its copy there was given up, the keys are listed and copied
// where missing (`mend_cluster`). Returns at once.
boost::asio::awaitable<void> mend_where_missing(std::shared_ptr<KeyHost> host, std::uint64_t handle,
                                                std::vector<std::string> missing);

// A use or a binding of the key under `handle` found HSMs `others` holding
// another key under its handle than `holders` hold (by their names): the
// copies to them are booked (`found_held_otherwise`), so that what a cut-off
// creating request left there goes and the key takes its place. Returns at
// once.
boost::asio::awaitable<void> mend_held_otherwise(std::shared_ptr<KeyHost> host, std::uint64_t handle,
                                                 std::vector<std::string> holders, std::vector<std::string> others);

// Owes each of `missing` a copy of `copy`'s key and starts the copier when
// none runs; returns at once.
boost::asio::awaitable<void> owe_copies(std::shared_ptr<KeyHost> host,
                                        std::vector<std::shared_ptr<HsmConnection>> missing, OwedCopy copy);

// The handles of the keys the HSM lists to the logged-in user's search
// (find objects, page by page), of those that match `matching` (none: every
// key the user may see); none when it could not be asked.
boost::asio::awaitable<std::optional<std::vector<std::uint64_t>>> list_key_handles_on(
    std::shared_ptr<HsmConnection> connection, std::vector<core::Attribute> matching = {});

}  // namespace quillon::provider
