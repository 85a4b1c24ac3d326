#include "configure/command_line.hpp"

#include "support/conversion.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace quillon::configure {
namespace {

constexpr std::string_view kAbout = "Populates the Quillon Client config file with HSM IP address";
constexpr std::string_view kAddClusterAbout = "Adds a new cluster to the configuration";
constexpr std::string_view kRemoveClusterAbout =
    "Removes all cluster entries with the given cluster id from the configuration";
constexpr std::string_view kHelpSubcommand = "help";
constexpr std::string_view kHelpAbout = "Prints the help of the tool, or of the given subcommand";

// Options that are accepted but not listed in help are kept in this group,
// which the help formatter leaves out. (The parser's own hidden group would
// also blank their names in its error messages.)
constexpr std::string_view kHiddenGroup = "Hidden";

enum class Arity { Flag, One, OneOrMore, OneOrTwoCommaSeparated };
enum class Visibility { Shown, Hidden };
enum class Check { None, ClusterId, HsmAddress, Timeout, LogType, LogLevel, LogRotation, RetryMode };

struct OptionSpec {
  std::string_view id;
  Arity arity;
  std::string_view value_name;
  Visibility visibility;
  std::string_view help;
  Check check = Check::None;
  std::string_view needs = {};
  std::string_view excludes = {};
};

constexpr OptionSpec flag(std::string_view id, Visibility visibility, std::string_view excludes,
                          std::string_view help) {
  return {id, Arity::Flag, {}, visibility, help, Check::None, {}, excludes};
}

constexpr OptionSpec value(std::string_view id, std::string_view value_name, Visibility visibility,
                           std::string_view help, Check check = Check::None, std::string_view needs = {},
                           std::string_view excludes = {}, Arity arity = Arity::One) {
  return {id, arity, value_name, visibility, help, check, needs, excludes};
}

constexpr auto Shown = Visibility::Shown;
constexpr auto Hidden = Visibility::Hidden;

// A common host name has a hyphen, which the address check refuses: the help
// says so before the check's bare "Should be a valid HSM address" does.
constexpr std::string_view kAddressHelp =
    "The address of the HSM instance: an IPv4 address, an IPv6 address or a host name of letters, digits and dots. A "
    "name with a hyphen or an underscore (hsm-1.example.com) is refused: give the HSM's address instead, or a name "
    "of letters, digits and dots that resolves to it";
constexpr std::string_view kProxyTypeHelp =
    "The proxy type to map the HSM TEVO hostnames to proxy hostnames. The possible values are passthrough, loose and "
    "strict.";
constexpr std::string_view kProxiesValueName = "Hsm Hostnames/IPs mapping to Proxy Hostnames/IPs";
// The links to the HSMs and the end-to-end channel inside them each present a
// client certificate of their own; users who set the wrong pair get the HSMs'
// "certificate required", so each text says which one it sets.
constexpr std::string_view kServerCertHelp =
    "The client certificate (PEM) that the TLS links to the HSMs present (client_cert_path; by default "
    "/opt/quillon/etc/default-credentials/outer-client.crt)";
constexpr std::string_view kServerKeyHelp =
    "The unencrypted private key (PEM) of --server-client-cert-file (client_key_path; by default "
    "/opt/quillon/etc/default-credentials/outer-client.key)";
constexpr std::string_view kHsmTlsCertHelp =
    "The client certificate of the end-to-end channel's own TLS session with each HSM (client_cert_hsm_tls_path); "
    "not the one the links present, which --server-client-cert-file sets";
constexpr std::string_view kHsmTlsKeyHelp = "The private key of --client-cert-hsm-tls-file (client_key_hsm_tls_path)";
constexpr std::string_view kPathHelp = "The config file to edit instead of the tool name's own";
constexpr std::string_view kRegionHelp = "The region of the cluster";
constexpr std::string_view kEndpointHelp = "Specify the YWK Quillon API Endpoint";
constexpr std::string_view kHsmCaHelp = "The HSM CA certificate file";

constexpr std::array kCommonOptions{
    value("address", "HSM TEVO IP", Shown, kAddressHelp, Check::HsmAddress, {}, {}, Arity::OneOrMore),
    value("proxy-type", "PROXY TYPE", Hidden, kProxyTypeHelp, Check::None, "proxies"),
    value("proxies", kProxiesValueName, Hidden,
          "The mapping of HSM Hostnames/IP Addresses to the proxy Hostnames/IP Addresses.", Check::None, "proxy-type",
          {}, Arity::OneOrMore),
    value("server-client-cert-file", "CLIENT CERTIFICATE FILE", Shown, kServerCertHelp, Check::None,
          "server-client-key-file"),
    value("server-client-key-file", "CLIENT KEY FILE", Shown, kServerKeyHelp, Check::None, "server-client-cert-file"),
    value("cluster-id", "CLUSTER ID", Shown, "The id of the cluster containing the HSM instance(s)", Check::ClusterId,
          {}, "address"),
    flag("disable-key-availability-check", Shown, "enable-key-availability-check",
         "Disables key availability check during key use"),
    flag("enable-key-availability-check", Shown, "disable-key-availability-check",
         "Enables key availability check during key use"),
    flag("disable-key-availability-check-at-creation", Hidden, "enable-key-availability-check-at-creation",
         "Disables key availability check during key creation"),
    flag("enable-key-availability-check-at-creation", Hidden, "disable-key-availability-check-at-creation",
         "Enables key availability check during key creation"),
    flag("disable-3des-key-reuse", Hidden, "enable-3des-key-reuse",
         "Disables triple Des key reuse even after the key usage limit."),
    flag("enable-3des-key-reuse", Hidden, "disable-3des-key-reuse",
         "Enables triple Des key reuse even after the key usage limit."),
    flag("disable-validate-key-at-init", Shown, "enable-validate-key-at-init",
         "Disables parameter validation during initialization of crypto operations"),
    flag("enable-validate-key-at-init", Shown, "disable-validate-key-at-init",
         "Enables parameter validation during initialization of crypto operations"),
    flag("use-static-object-handle", Hidden, "not-use-static-object-handle",
         "Use static object handle for all operations"),
    value("client-execution-timeout-in-seconds", {}, Hidden,
          "Set default timeout for client side execution of an operation in seconds", Check::Timeout),
    flag("not-use-static-object-handle", Hidden, "use-static-object-handle", "Do not use static object handle"),
    value("endpoint", "ENDPOINT", Shown, kEndpointHelp),
    value("path", "<CONFIG FILE PATH>", Shown, kPathHelp),
    value("region", "REGION", Shown, kRegionHelp),
    value("hsm-ca-cert", "HSM CA CERTIFICATE FILE", Shown, kHsmCaHelp),
    value("log-type", "LOG TYPE", Shown, "The log type", Check::LogType),
    value("log-file", "LOG FILE", Shown, "The log file"),
    value("log-level", "LOG LEVEL", Shown, "The logging level", Check::LogLevel),
    value("log-rotation", "LOG ROTATION", Shown, "The log rotation interval", Check::LogRotation),
    flag("disable-ecdh-without-kdf", Hidden, "enable-ecdh-without-kdf",
         "Disables ECDH without key derivation function"),
    flag("enable-ecdh-without-kdf", Hidden, "disable-ecdh-without-kdf", "Enables ECDH without key derivation function"),
    flag("disable-basic-constraints-validation", Hidden, "enable-basic-constraints-validation",
         "Disables basic constraints validation for client certificate"),
    flag("enable-basic-constraints-validation", Hidden, "disable-basic-constraints-validation",
         "Enables basic constraints validation for client certificate"),
    value("default-retry-mode", "RETRY MODE", Shown,
          "The default method of retry to use for certain non-terminal failures", Check::RetryMode),
    value("client-cert-hsm-tls-file", "CLIENT CERTIFICATE HSM TLS FILE", Shown, kHsmTlsCertHelp, Check::None,
          "client-key-hsm-tls-file"),
    value("client-key-hsm-tls-file", "CLIENT KEY HSM TLS FILE", Shown, kHsmTlsKeyHelp, Check::None,
          "client-cert-hsm-tls-file"),
    flag("disable-validate-cluster-connection-at-init", Hidden, "enable-validate-cluster-connection-at-init",
         "Do not check cluster connections on application start up"),
    flag("enable-validate-cluster-connection-at-init", Hidden, "disable-validate-cluster-connection-at-init",
         "Check cluster connections on application start up"),
    flag("enable-ecdsa-with-weak-hash-function", Hidden, "disable-ecdsa-with-weak-hash-function",
         "Enables the use of weak hash functions for ECDSA"),
    flag("disable-ecdsa-with-weak-hash-function", Hidden, "enable-ecdsa-with-weak-hash-function",
         "Disables the use of weak hash functions for ECDSA"),
};

constexpr std::array kPkcs11Options{
    flag("disable-certificate-storage", Shown, "enable-certificate-storage", "Disables Certificate Storage"),
    flag("enable-certificate-storage", Shown, "disable-certificate-storage", "Enables Certificate Storage"),
    value("aes-key-wrap-mapping", {}, Hidden,
          "Enables mapping of CKM_AES_KEY_WRAP and CKM_AES_KEY_WRAP_PAD. Possible values are NO_PADDING, "
          "ZERO_PADDING, or PKCS5_PADDING. Usage: --aes-key-wrap-mapping CKM_AES_KEY_WRAP=NO_PADDING",
          Check::None, {}, {}, Arity::OneOrTwoCommaSeparated),
    flag("disable-ecdh-digest-kdf", Hidden, "enable-ecdh-digest-kdf",
         "Disables ECDH with digest key derivation function"),
    flag("enable-ecdh-digest-kdf", Hidden, "disable-ecdh-digest-kdf",
         "Enables ECDH with digest key derivation function"),
};

constexpr std::array kJceOptions{
    flag("enable-clear-key-extraction-in-software", Hidden, "disable-clear-key-extraction-in-software",
         "Allows secret keys to be extracted into software."),
    flag("disable-clear-key-extraction-in-software", Hidden, "enable-clear-key-extraction-in-software",
         "Prevents secret keys from being extracted into software."),
};

constexpr std::array kKspOptions{
    flag("enable-sdk3-compatibility-mode", Shown, "disable-sdk3-compatibility-mode", "Enables key file usage for KSP"),
    flag("disable-sdk3-compatibility-mode", Shown, "enable-sdk3-compatibility-mode", "Disables key file usage for KSP"),
};

constexpr std::array kAddClusterOptions{
    value("cluster-id", "CLUSTER ID", Shown, "The id of the cluster containing the HSM instance(s)", Check::ClusterId,
          {}, "address"),
    value("address", "HSM TEVO IP", Hidden, kAddressHelp, Check::HsmAddress, {}, "cluster-id", Arity::OneOrMore),
    value("proxy-type", "PROXY TYPE", Hidden, kProxyTypeHelp, Check::None, "proxies"),
    value("proxies", kProxiesValueName, Hidden,
          "The mapping of HSM Hostnames/IPs addresses to the proxy Hostnames/IPs addresses.", Check::None, "proxy-type",
          {}, Arity::OneOrMore),
    value("region", "REGION", Shown, kRegionHelp, Check::None, "cluster-id"),
    value("endpoint", "ENDPOINT", Shown, kEndpointHelp, Check::None, "cluster-id"),
    value("hsm-ca-cert", "HSM CA CERTIFICATE FILE", Shown, kHsmCaHelp),
    value("server-client-cert-file", "CLIENT CERTIFICATE FILE", Shown, kServerCertHelp, Check::None,
          "server-client-key-file"),
    value("server-client-key-file", "CLIENT KEY FILE", Shown, kServerKeyHelp, Check::None, "server-client-cert-file"),
    value("path", "<CONFIG FILE PATH>", Shown, kPathHelp),
    value("client-cert-hsm-tls-file", "CLIENT CERTIFICATE HSM TLS FILE", Shown, kHsmTlsCertHelp, Check::None,
          "client-key-hsm-tls-file"),
    value("client-key-hsm-tls-file", "CLIENT KEY HSM TLS FILE", Shown, kHsmTlsKeyHelp, Check::None,
          "client-cert-hsm-tls-file"),
};

constexpr std::array kRemoveClusterOptions{
    value("cluster-id", "CLUSTER ID", Shown, "The id of the cluster to remove from the configuration",
          Check::ClusterId),
    value("path", "<CONFIG FILE PATH>", Shown, kPathHelp),
};

// At the root, -a is required unless --cluster-id or an option of the
// exemption list is given; that list holds every option but these four (and
// --cluster-id), whatever the tool kind adds.
constexpr auto kLeaveAddressRequired = std::to_array<std::string_view>({"address", "region", "endpoint", "path"});

enum class ToolKind { Pkcs11, Cli, Jce, Ksp, Other };

ToolKind tool_kind(std::string_view name) {
  if (name.ends_with("configure-pkcs11")) return ToolKind::Pkcs11;
  if (name.ends_with("configure-cli")) return ToolKind::Cli;
  if (name.ends_with("configure-jce")) return ToolKind::Jce;
  if (name.ends_with("configure-ksp")) return ToolKind::Ksp;
  return ToolKind::Other;
}

std::string switch_name(std::string_view id) {
  if (id == "address") return "-a";
  if (id == "path") return "-p";
  return "--" + std::string(id);
}

// A value check as the parser runs it: an empty text accepts the value.
template <class T>
CLI::Validator validator_from(std::expected<T, std::string> (*check)(std::string_view)) {
  return CLI::Validator(
      [check](std::string& text) {
        auto checked = check(text);
        return checked ? std::string() : std::move(checked.error());
      },
      "", "");
}

CLI::Validator possible_values(std::vector<std::string> values) {
  return CLI::IsMember(std::move(values));
}

// Options take no value that begins with a hyphen: such a word is an option
// the user forgot to give a value before, not a value.
const CLI::Validator kNoLeadingHyphen(
    [](std::string& text) {
      return text.size() > 1 && text.front() == '-' ? "a value may not begin with a hyphen: " + text : std::string();
    },
    "", "");

class HelpFormatter final : public CLI::Formatter {
 public:
  // The value name, and "..." for options that take several values.
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_type_size() == 0) return {};
    std::string text;
    if (!opt->get_type_name().empty()) text += " " + opt->get_type_name();
    if (opt->get_expected_max() > 1) text += " ...";
    return text;
  }

  std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option*> opts) const override {
    if (group == kHiddenGroup) return {};
    return CLI::Formatter::make_group(std::move(group), is_positional, std::move(opts));
  }
};

// One command (the root or a subcommand) with its options by id.
class Command {
 public:
  explicit Command(CLI::App& app) : app_(app) {
    app_.formatter(std::make_shared<HelpFormatter>());
    app_.option_defaults()->disable_flag_override();
  }

  template <std::size_t N>
  void declare(const std::array<OptionSpec, N>& specs) {
    for (const auto& spec : specs) declare(spec);
  }

  // Requirements and exclusions, once every option exists.
  void relate() {
    for (const auto& [spec, opt] : options_) {
      if (!spec.needs.empty()) opt->needs(option(spec.needs));
      if (!spec.excludes.empty()) opt->excludes(option(spec.excludes));
    }
  }

  CLI::App& app() const { return app_; }

  bool given(std::string_view id) const {
    for (const auto& [spec, opt] : options_) {
      if (spec.id == id) return opt->count() > 0;
    }
    return false;
  }

  bool any_given() const {
    for (const auto& entry : options_) {
      if (entry.second->count() > 0) return true;
    }
    return false;
  }

  // Given, other than the listed ones.
  template <std::size_t N>
  bool any_given_except(const std::array<std::string_view, N>& ids) const {
    for (const auto& [spec, opt] : options_) {
      if (opt->count() == 0) continue;
      bool listed = false;
      for (auto id : ids) listed = listed || id == spec.id;
      if (!listed) return true;
    }
    return false;
  }

  ParseResult result() const {
    ParseResult result;
    for (const auto& [spec, opt] : options_) {
      if (opt->count() == 0) continue;
      result.insert(std::string(spec.id), spec.arity == Arity::Flag ? std::vector<std::string>{} : opt->results());
    }
    return result;
  }

 private:
  void declare(const OptionSpec& spec) {
    const std::string name = switch_name(spec.id);
    // Every option may be given once. The parser would take a repeated
    // option's values together, so each occurrence is counted as it is read.
    auto occurrences = std::make_shared<int>(0);
    auto once = [occurrences, name] {
      if (++*occurrences > 1) throw CLI::ArgumentMismatch(name + ": may be given only once");
    };

    CLI::Option* opt = nullptr;
    if (spec.arity == Arity::Flag) {
      opt = app_.add_flag_callback(name, once, std::string(spec.help));
    } else {
      CLI::callback_t callback = [once](const CLI::results_t&) {
        once();
        return true;
      };
      opt = app_.add_option(name, callback, std::string(spec.help));
      switch (spec.arity) {
        case Arity::OneOrMore: opt->expected(1, CLI::detail::expected_max_vector_size)->allow_extra_args(); break;
        case Arity::OneOrTwoCommaSeparated: opt->expected(1, 2)->delimiter(','); break;
        default: opt->expected(1); break;
      }
      opt->type_name(std::string(spec.value_name));
      opt->check(kNoLeadingHyphen);
      add_check(*opt, spec.check);
    }
    opt->trigger_on_parse();
    if (spec.visibility == Visibility::Hidden) opt->group(std::string(kHiddenGroup));
    options_.emplace_back(spec, opt);
  }

  static void add_check(CLI::Option& opt, Check check) {
    switch (check) {
      case Check::None: break;
      case Check::ClusterId: opt.check(validator_from(check_cluster_id)); break;
      case Check::HsmAddress: opt.check(validator_from(check_hsm_address)); break;
      case Check::Timeout: opt.check(validator_from(check_timeout)); break;
      case Check::LogType: opt.check(possible_values({"term", "file"})); break;
      case Check::LogLevel: opt.check(possible_values({"error", "warn", "info", "debug", "trace"})); break;
      case Check::LogRotation: opt.check(possible_values({"never", "hourly", "daily"})); break;
      case Check::RetryMode: opt.check(possible_values({"off", "standard"})); break;
    }
  }

  CLI::Option* option(std::string_view id) const {
    for (const auto& [spec, opt] : options_) {
      if (spec.id == id) return opt;
    }
    return nullptr;  // the tables only relate options they declare
  }

  CLI::App& app_;
  std::vector<std::pair<OptionSpec, CLI::Option*>> options_;
};

// The whole command-line definition of one tool name. Declaration order is
// the order of help.
class Definition {
 public:
  explicit Definition(std::string_view tool_name) : root_app_(std::string(kAbout), std::string(tool_name)) {
    const ToolKind kind = tool_kind(tool_name);
    root_app_.require_subcommand(0, 1);
    if (kind == ToolKind::Pkcs11 || kind == ToolKind::Cli) {
      add_subcommand("add-cluster", kAddClusterAbout).declare(kAddClusterOptions);
      add_subcommand("remove-cluster", kRemoveClusterAbout).declare(kRemoveClusterOptions);
    }
    if (kind == ToolKind::Pkcs11) root_.declare(kPkcs11Options);
    if (kind == ToolKind::Jce) root_.declare(kJceOptions);
    root_.declare(kCommonOptions);
    if (kind == ToolKind::Ksp) root_.declare(kKspOptions);

    root_.relate();
    for (auto& sub : subcommands_) sub->relate();
  }

  CLI::App& app() { return root_app_; }
  const Command& root() const { return root_; }
  bool has_subcommands() const { return !subcommands_.empty(); }

  const Command* subcommand(std::string_view name) const {
    for (const auto& sub : subcommands_) {
      if (sub->app().get_name() == name) return sub.get();
    }
    return nullptr;
  }

  // The subcommand that was given, if any.
  const Command* chosen_subcommand() const {
    for (const auto& sub : subcommands_) {
      if (sub->app().parsed()) return sub.get();
    }
    return nullptr;
  }

 private:
  Command& add_subcommand(std::string_view name, std::string_view about) {
    CLI::App* app = root_app_.add_subcommand(std::string(name), std::string(about));
    app->group("");  // hidden from the root's help
    return *subcommands_.emplace_back(std::make_unique<Command>(*app));
  }

  CLI::App root_app_;
  Command root_{root_app_};
  std::vector<std::unique_ptr<Command>> subcommands_;
};

// The relations the parser cannot express, checked once it has read
// everything; each failure is reported like the parser's own.
void check_after_parsing(const Definition& definition, const Command* sub) {
  if (sub == nullptr) {
    if (!definition.root().given("address") && !definition.root().any_given_except(kLeaveAddressRequired)) {
      throw CLI::RequiredError(
          "-a is required unless --cluster-id or an option that changes the configuration is given",
          CLI::ExitCodes::RequiredError);
    }
    return;
  }
  const std::string sub_name = sub->app().get_name();
  // Once a root option has been given, no later word names a subcommand.
  if (definition.root().any_given()) throw CLI::ExtrasError(std::vector<std::string>{sub_name});
  if (sub_name == "add-cluster" && !sub->given("cluster-id") && !sub->given("address")) {
    throw CLI::RequiredError("--cluster-id is required unless -a is given", CLI::ExitCodes::RequiredError);
  }
}

// The help subcommand of the tools that have subcommands, as the first word:
// `help` shows the tool's help and `help <subcommand>` that subcommand's, on
// standard output. After a root option the word names no subcommand, and the
// parser rejects it like any other.
int help_subcommand(Definition& definition, std::string_view tool_name, std::span<const std::string> topics,
                    std::ostream& out, std::ostream& err) {
  const std::string usage_name = std::string(tool_name) + " " + std::string(kHelpSubcommand);
  CLI::App help(std::string(kHelpAbout), usage_name);
  help.formatter(std::make_shared<HelpFormatter>());
  help.add_option("SUBCOMMAND", "The subcommand whose help is shown");
  if (topics.empty()) {
    out << definition.app().help();
    return 0;
  }
  if (topics.size() == 1) {
    if (const Command* sub = definition.subcommand(topics.front())) {
      out << sub->app().help(std::string(tool_name));
      return 0;
    }
    if (topics.front() == kHelpSubcommand || topics.front() == "-h" || topics.front() == "--help") {
      out << help.help();
      return 0;
    }
    err << "No such subcommand: " << topics.front() << "\n";
  } else {
    err << "The help subcommand takes at most one subcommand name\n";
  }
  err << help.help();
  return 2;
}

}  // namespace

std::expected<ParsedCommandLine, int> parse_command_line(std::string_view tool_name, std::span<const std::string> args,
                                                         std::ostream& out, std::ostream& err) {
  constexpr int kParserFailure = 2;
  Definition definition(tool_name);
  CLI::App& app = definition.app();

  if (args.empty()) {
    err << app.help();
    return std::unexpected(kParserFailure);
  }
  for (const auto& arg : args) {
    if (!support::is_valid_utf8(arg)) {
      err << "Invalid UTF-8 was detected in one or more arguments\n";
      return std::unexpected(kParserFailure);
    }
  }
  if (definition.has_subcommands() && args.front() == kHelpSubcommand) {
    return std::unexpected(help_subcommand(definition, tool_name, args.subspan(1), out, err));
  }

  const Command* sub = nullptr;
  try {
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    sub = definition.chosen_subcommand();
    if (sub != nullptr && !definition.root().any_given() && !sub->any_given()) {
      // A subcommand on its own shows its help instead of running.
      err << sub->app().help(std::string(tool_name));
      return std::unexpected(kParserFailure);
    }
    check_after_parsing(definition, sub);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e, out, err);
    return std::unexpected(0);
  } catch (const CLI::ParseError& e) {
    app.exit(e, out, err);
    return std::unexpected(kParserFailure);
  }

  ParsedCommandLine parsed;
  if (sub != nullptr) {
    parsed.subcommand = sub->app().get_name();
    parsed.values = sub->result();
  } else {
    parsed.values = definition.root().result();
  }
  return parsed;
}

}  // namespace quillon::configure
