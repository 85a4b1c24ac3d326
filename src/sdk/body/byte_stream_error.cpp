#include "sdk/body/byte_stream_error.hpp"

namespace quillon::sdk::byte_stream::error {

void IoError::debug(Formatter& f) const {
  f.debug_struct("IoError").field("code", code_.value()).field("message", code_.message()).finish();
}

void Error::display(Formatter& f) const {
  switch (kind_) {
    case Kind::OffsetLargerThanFileSize:
      f.write("offset must be less than or equal to file size but was greater than");
      return;
    case Kind::LengthLargerThanFileSizeMinusReadOffset:
      f.write("`Length::Exact` was larger than file size minus read offset");
      return;
    case Kind::IoError: f.write("IO error"); return;
    case Kind::StreamingError: f.write("streaming error"); return;
  }
}

void Error::debug(Formatter& f) const {
  struct KindView {
    const Error& e;
    void debug(Formatter& f) const {
      switch (e.kind_) {
        case Kind::OffsetLargerThanFileSize: f.write("OffsetLargerThanFileSize"); return;
        case Kind::LengthLargerThanFileSizeMinusReadOffset: f.write("LengthLargerThanFileSizeMinusReadOffset"); return;
        case Kind::IoError: f.debug_tuple("IoError").field(e.cause_).finish(); return;
        case Kind::StreamingError: f.debug_tuple("StreamingError").field(e.cause_).finish(); return;
      }
    }
  };
  f.debug_struct("Error").field("kind", KindView{*this}).finish();
}

}  // namespace quillon::sdk::byte_stream::error
