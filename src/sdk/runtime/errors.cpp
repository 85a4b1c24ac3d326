/*
 * Writes the display and debug text of phases, connection states, connector errors and interceptor
 * errors. Names come from tables indexed by the numeric value of an enum, so a table must keep the
 * order of its enum in the header, and a new enumerator needs an entry at the same position. For
 * the two error types, display gives a short text without the cause, while debug also prints the
 * stored fields, including the source.
 */
#include "sdk/runtime/errors.hpp"

namespace quillon::sdk {

namespace {

// Indexed by InterceptorError::Kind and in the same order: ReadBeforeExecution is 0,
// InvalidRequestAccess is 19 and InvalidOutputAccess is 22.
constexpr std::string_view kInterceptorKindNames[] = {
    "ReadBeforeExecution",
    "ModifyBeforeSerialization",
    "ReadBeforeSerialization",
    "ReadAfterSerialization",
    "ModifyBeforeRetryLoop",
    "ReadBeforeAttempt",
    "ModifyBeforeSigning",
    "ReadBeforeSigning",
    "ReadAfterSigning",
    "ModifyBeforeTransmit",
    "ReadBeforeTransmit",
    "ReadAfterTransmit",
    "ModifyBeforeDeserialization",
    "ReadBeforeDeserialization",
    "ReadAfterDeserialization",
    "ModifyBeforeAttemptCompletion",
    "ReadAfterAttempt",
    "ModifyBeforeCompletion",
    "ReadAfterExecution",
    "InvalidRequestAccess",
    "InvalidResponseAccess",
    "InvalidInputAccess",
    "InvalidOutputAccess",
};

// Same order as the names above. The first 19 texts begin with a space because the interceptor's
// name can be written in front of them; the last four stand on their own.
constexpr std::string_view kInterceptorKindTexts[] = {
    " read_before_execution interceptor encountered an error",
    " modify_before_serialization interceptor encountered an error",
    " read_before_serialization interceptor encountered an error",
    " read_after_serialization interceptor encountered an error",
    " modify_before_retry_loop interceptor encountered an error",
    " read_Before_attempt interceptor encountered an error",
    " modify_before_signing interceptor encountered an error",
    " read_before_signing interceptor encountered an error",
    " read_after_signing interceptor encountered an error",
    " modify_before_transmit interceptor encountered an error",
    " read_before_transmit interceptor encountered an error",
    " read_after_transmit interceptor encountered an error",
    " modify_before_deserialization interceptor encountered an error",
    " read_before_deserialization interceptor encountered an error",
    " read_after_deserialization interceptor encountered an error",
    " modify_before_attempt_completion interceptor encountered an error",
    " read_after_attempt interceptor encountered an error",
    " modify_before_completion interceptor encountered an error",
    " read_after_execution interceptor encountered an error",
    "tried to access the request before request serialization",
    "tried to access the response before transmitting a request",
    "tried to access the input after request serialization",
    "tried to access the output before response deserialization",
};

// Has its own debug so that the name is written exactly as it stands in the table.
struct BareKindName {
  std::string_view name;
  void debug(Formatter& f) const { f.write(name); }
};

}  // namespace

void debug_fmt(Formatter& f, Phase phase) {
  // Indexed by Phase, so the seven names must stay in the order in which the enum declares them.
  static constexpr std::string_view kNames[] = {
      "BeforeSerialization",   "Serialization",   "BeforeTransmit",      "Transmit",
      "BeforeDeserialization", "Deserialization", "AfterDeserialization"};
  f.write(kNames[static_cast<int>(phase)]);
}

void ConnectionStatus::debug(Formatter& f) const {
  // get_if returns null for another alternative, so this one step both tests for the connected
  // state and reaches its metadata.
  if (auto* m = std::get_if<ConnectionMetadata>(&value_)) {
    f.debug_tuple("Connected").field(*m).finish();
  } else if (std::holds_alternative<Never>(value_)) {
    f.write("NeverConnected");
  } else {
    f.write("Unknown");
  }
}

void ConnectorError::display(Formatter& f) const {
  static constexpr std::string_view kTexts[] = {"timeout", "user error", "io error", "other"};
  f.write(kTexts[static_cast<int>(kind_)]);
}

void ConnectorError::debug(Formatter& f) const {
  struct KindForm {
    const ConnectorError& e;
    void debug(Formatter& g) const {
      static constexpr std::string_view kNames[] = {"Timeout", "User", "Io", "Other"};
      // Timeout, User and Io are written as a bare name. Other becomes a tuple, because it also
      // carries an optional retry kind that is shown as Some or None.
      if (e.kind_ != Kind::Other) {
        g.write(kNames[static_cast<int>(e.kind_)]);
        return;
      }
      struct Retry {
        std::optional<retry::ErrorKind> k;
        void debug(Formatter& h) const {
          if (k) {
            // Adapts retry::ErrorKind, which is printed by a free function, to the debug member
            // that the other local forms here have as well.
            struct K {
              retry::ErrorKind k;
              void debug(Formatter& i) const { retry::debug_fmt(i, k); }
            };
            h.debug_tuple("Some").field(K{*k}).finish();
          } else {
            h.write("None");
          }
        }
      };
      g.debug_tuple("Other").field(Retry{e.other_kind_}).finish();
    }
  };
  f.debug_struct("ConnectorError")
      .field("kind", KindForm{*this})
      .field("source", source_)
      .field("connection", connection_)
      .finish();
}

void InterceptorError::display(Formatter& f) const {
  const auto i = static_cast<std::size_t>(kind_);
  // Relies on the Invalid kinds standing last in the enum. With the name "Trace", ReadAfterSigning
  // (8) gives "Trace read_after_signing interceptor encountered an error", while
  // InvalidInputAccess (21) leaves the name out.
  if (kind_ < Kind::InvalidRequestAccess && interceptor_name_) f.write(*interceptor_name_);
  f.write(kInterceptorKindTexts[i]);
}

void InterceptorError::debug(Formatter& f) const {
  auto s = f.debug_struct("InterceptorError");
  s.field("kind", BareKindName{kInterceptorKindNames[static_cast<std::size_t>(kind_)]})
      .field("interceptor_name", interceptor_name_);
  // Both branches pass an optional, so a missing source is a field with an empty value and not a
  // missing field. The optional<int> holds nothing, so its element type carries no information.
  if (source_) {
    s.field("source", std::optional<BoxError>(source_));
  } else {
    s.field("source", std::optional<int>());
  }
  s.finish();
}

}  // namespace quillon::sdk
