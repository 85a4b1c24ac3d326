#pragma once
// The project's one short name for Boost.Asio, `quillon::asio`. It names the
// namespace only, so including this costs nothing; the Asio headers a file
// uses are included where they are used.

namespace boost::asio {}

namespace quillon {
namespace asio = boost::asio;
}  // namespace quillon
