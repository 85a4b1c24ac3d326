#include "configure/templates.hpp"

namespace quillon::configure {
namespace {

constexpr std::string_view kDynTemplate = R"({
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
                ],
                "options": {
                    "validate_key_at_init": false
                }
            }
        }
    ],
    "logging": {
        "log_type": "term",
        "log_level": "error"
    }
})";

constexpr std::string_view kJceTemplate = R"({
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
                ],
                "options": {
                    "validate_key_at_init": false
                }
            }
        }
    ],
    "logging": {
        "log_type": "file",
        "log_file": "/opt/quillon/run/quillon-jce.log",
        "log_level": "info",
        "log_interval": "daily"
    }
})";

constexpr std::string_view kCliTemplate = R"({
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
                ]
            }
        }
    ],
    "logging": {
        "log_type": "file",
        "log_file": "/opt/quillon/run/quillon-cli.log",
        "log_level": "info",
        "log_interval": "daily"
    }
})";

constexpr std::string_view kPkcs11Template = R"({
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
                ]
            }
        }
    ],
    "logging": {
        "log_type": "file",
        "log_file": "/opt/quillon/run/quillon-pkcs11.log",
        "log_level": "info",
        "log_interval": "daily"
    }
})";

}  // namespace

std::string_view get_default_json_config(std::string_view tool_name) {
  if (tool_name.find("configure-dyn") != std::string_view::npos) return kDynTemplate;
  if (tool_name.find("configure-jce") != std::string_view::npos) return kJceTemplate;
  if (tool_name.find("configure-cli") != std::string_view::npos) return kCliTemplate;
  return kPkcs11Template;
}

}  // namespace quillon::configure
