/*
 * Assembles the default JSON configurations by joining a shared head, an optional options block, a
 * shared middle and a logging section. The four texts are function-local statics, so the first
 * call builds them all and later calls only search the tool name. The returned views point into
 * those statics and need no owner on the caller's side.
 */
#include "configure/templates.hpp"

#include "config/option_keys.hpp"

#include <string>

namespace quillon::configure {
namespace {

// The four templates differ only in the cluster options and the logging
// section; they are put together once from these pieces.
constexpr std::string_view kClusterStart = R"({
    "clusters": [
        {
            "type": "qv1",
            "cluster": {
                "hsm_ca_file": "/opt/quillon/etc/customerCA.crt",
                "servers": [
                    {
                        "hostname": "%%HSM_IP_ADDRESS%%",
                        "port": 2223,
                        "enable": true
                    }
                ])";

// The text opens with a comma because it continues the object after the servers array.
// kClusterStart ends without one, so an empty options piece still leaves valid JSON.
std::string validate_key_at_init_off() {
  return R"(,
                "options": {
                    ")" +
         std::string(config::option_key(&config::Options::validate_key_at_init)) + R"(": false
                })";
}

constexpr std::string_view kClusterEnd = R"(
            }
        }
    ],
    "logging": )";

constexpr std::string_view kTermLogging = R"({
        "log_type": "term",
        "log_level": "error"
    }
})";

// The name is spliced into a JSON string without escaping, so it must hold no quotes or
// backslashes. "quillon-cli" gives "/opt/quillon/run/quillon-cli.log".
std::string file_logging(std::string_view log_name) {
  return R"({
        "log_type": "file",
        "log_file": "/opt/quillon/run/)" +
         std::string(log_name) + R"(.log",
        "log_level": "info",
        "log_interval": "daily"
    }
})";
}

std::string make_template(std::string_view options, std::string_view logging) {
  return std::string(kClusterStart) + std::string(options) + std::string(kClusterEnd) + std::string(logging);
}

}  // namespace

std::string_view get_default_json_config(std::string_view tool_name) {
  static const std::string dyn = make_template(validate_key_at_init_off(), kTermLogging);
  static const std::string jce = make_template(validate_key_at_init_off(), file_logging("quillon-jce"));
  static const std::string cli = make_template("", file_logging("quillon-cli"));
  static const std::string pkcs11 = make_template("", file_logging("quillon-pkcs11"));

  // The order matters only for a name holding several markers: "configure-cli-configure-dyn" gets
  // the dyn text.
  if (tool_name.find("configure-dyn") != std::string_view::npos) return dyn;
  if (tool_name.find("configure-jce") != std::string_view::npos) return jce;
  if (tool_name.find("configure-cli") != std::string_view::npos) return cli;
  return pkcs11;
}

}  // namespace quillon::configure
