#include "sdk/codec/query/query_writer.hpp"

#include "sdk/types/primitive.hpp"

namespace quillon::sdk::query {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

CowStr percent_encode(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && is_unreserved(static_cast<unsigned char>(text[first]))) ++first;
  if (first == text.size()) return CowStr(text);
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2 * (text.size() - first));
  out.append(text.substr(0, first));
  for (std::size_t i = first; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return CowStr(std::move(out));
}

QueryWriter::QueryWriter(std::string& out, std::string_view action, std::string_view version) : out_(&out) {
  out_->append("Action=");
  out_->append(percent_encode(action).view());
  out_->append("&Version=");
  out_->append(percent_encode(version).view());
}

QueryValueWriter QueryWriter::prefix(std::string_view name) {
  return QueryValueWriter(*out_, CowStr(name));
}

QueryValueWriter QueryValueWriter::prefix(std::string_view name) const {
  std::string full(prefix_.view());
  full += '.';
  full += name;
  return QueryValueWriter(*out_, CowStr(std::move(full)));
}

void QueryValueWriter::string(std::string_view value) {
  out_->push_back('&');
  out_->append(prefix_.view());
  out_->push_back('=');
  out_->append(percent_encode(value).view());
}

void QueryValueWriter::number(Number value) {
  switch (value.kind()) {
    case Number::Kind::PosInt: string(primitive::Encoder(value.as_pos_int()).encode()); return;
    case Number::Kind::NegInt: string(primitive::Encoder(value.as_neg_int()).encode()); return;
    case Number::Kind::Float: string(primitive::Encoder(value.as_float()).encode()); return;
  }
}

QueryListWriter QueryValueWriter::start_list(bool flat, std::optional<std::string_view> member_name) {
  return QueryListWriter(*out_, std::move(prefix_), flat, member_name);
}

QueryValueWriter QueryListWriter::entry() {
  std::string name(prefix_.view());
  if (flat_) {
    name += fmt::format(".{}", next_);
  } else {
    name += fmt::format(".{}.{}", member_name_.value_or("member"), next_);
  }
  ++next_;
  return QueryValueWriter(*out_, CowStr(std::move(name)));
}

void QueryListWriter::finish() {
  if (next_ != 1) return;
  out_->push_back('&');
  out_->append(prefix_.view());
  out_->push_back('=');
}

}  // namespace quillon::sdk::query
