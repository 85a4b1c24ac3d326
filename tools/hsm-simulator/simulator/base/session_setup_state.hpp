#pragma once
// What a simulated HSM remembers of the commands that set a client's
// connection up: application initialisation (plain, on the link), session
// authorisation and partition information (inside the end-to-end channel).

#include <cstdint>
#include <map>
#include <vector>

namespace quillon::simulator {

// One authorise-session command as received: the session it travelled in
// and the session it authorises.
struct SessionAuthorization {
  std::uint32_t session_handle = 0;
  std::uint32_t target_session_handle = 0;
};

struct SessionSetupState {
  std::uint32_t next_app_id = 0x00A1;
  std::uint32_t app_flags = 0;
  std::uint8_t fips_state = 2;
  // The response code authorisations are answered with (0: authorised).
  std::uint32_t authorization_response_code = 0;
  std::vector<std::uint32_t> app_ids;  // issued, in order
  std::vector<SessionAuthorization> authorizations;
  std::vector<std::uint32_t> partition_info_sessions;  // session of each request
  // The application each end-to-end session was opened for, by its handle:
  // a login on one session of an application logs in all of its sessions.
  std::map<std::uint32_t, std::uint32_t> session_apps;
};

}  // namespace quillon::simulator
