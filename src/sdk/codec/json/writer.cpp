#include "sdk/codec/json/writer.hpp"

#include "sdk/codec/json/escape.hpp"
#include "sdk/types/primitive.hpp"

#include <cmath>

namespace quillon::sdk::json {

void JsonValueWriter::string(std::string_view text) {
  out_->push_back('"');
  out_->append(escape_string(text).view());
  out_->push_back('"');
}

void JsonValueWriter::number(Number value) {
  switch (value.kind()) {
    case Number::Kind::PosInt: out_->append(primitive::Encoder(value.as_pos_int()).encode()); return;
    case Number::Kind::NegInt: out_->append(primitive::Encoder(value.as_neg_int()).encode()); return;
    case Number::Kind::Float: break;
  }
  const double v = value.as_float();
  primitive::Encoder text(v);
  if (std::isfinite(v)) {
    out_->append(text.encode());
  } else {
    out_->push_back('"');
    out_->append(text.encode());
    out_->push_back('"');
  }
}

JsonObjectWriter JsonValueWriter::start_object() {
  return JsonObjectWriter(*out_);
}

JsonArrayWriter JsonValueWriter::start_array() {
  out_->push_back('[');
  return JsonArrayWriter(*out_);
}

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(&out) {
  out_->push_back('{');
}

JsonValueWriter JsonObjectWriter::key(std::string_view name) {
  if (started_) out_->push_back(',');
  started_ = true;
  out_->push_back('"');
  out_->append(escape_string(name).view());
  out_->append("\":");
  return JsonValueWriter(*out_);
}

void JsonObjectWriter::finish() {
  out_->push_back('}');
}

JsonValueWriter JsonArrayWriter::value() {
  if (started_) out_->push_back(',');
  started_ = true;
  return JsonValueWriter(*out_);
}

void JsonArrayWriter::finish() {
  out_->push_back(']');
}

}  // namespace quillon::sdk::json
