// recvUntilMatch with a reader that hands out fuzz-chosen pieces, against a
// plain search of their concatenation: the same answer, everything up to
// the end of the first match received, and the bytes after it (of the
// pieces read so far) left in the receive buffer.
//
// Input: match length byte (0..7), the match, then pieces, each a length
// byte and that many bytes; the first piece is already buffered.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"
#include "complib/io/data_source.h"

namespace {

class FakeReader : public complib::SocketReader {
 public:
  explicit FakeReader(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  complib::ByteBuffer buffer;
  std::size_t next = 0;
  complib::ByteBuffer* getReceiveBuffer() override { return &buffer; }
  bool receiveMore(complib::ByteBuffer& b, std::uint32_t, std::uint32_t, complib::SocketStatus&,
                   complib::LogSink&) override {
    if (next >= pieces_.size()) return false;
    b.append(pieces_[next].data(), static_cast<std::uint32_t>(pieces_[next].size()));
    ++next;
    return true;
  }
  bool isConnected(complib::LogSink&) override { return next < pieces_.size(); }

 private:
  std::vector<std::string> pieces_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t at = 0;
  const std::size_t len = std::min<std::size_t>(data[at++] % 8, size - 1);
  // A text: trailing NUL bytes are not part of it.
  complib::TextBuffer matchText;
  matchText.appendBytes(data + at, static_cast<std::uint32_t>(len));
  at += len;
  const std::string match(matchText.getString(), matchText.getSize());
  const std::size_t m = match.size();
  std::vector<std::string> pieces;
  while (at < size) {
    const std::size_t want = data[at++];
    const std::size_t k = std::min<std::size_t>(want, size - at);
    pieces.emplace_back(reinterpret_cast<const char*>(data + at), k);
    at += k;
  }
  std::string buffered;
  if (!pieces.empty()) {
    buffered = pieces.front();
    pieces.erase(pieces.begin());
  }

  // Expected: the first match in the concatenation, and how many pieces
  // had to be read to see it.
  bool expectOk = false;
  std::string expectReceived, expectRest;
  if (m > 0) {
    std::string all = buffered;
    std::size_t used = 0;
    for (;;) {
      const std::size_t pos = all.find(match);
      if (pos != std::string::npos) {
        expectOk = true;
        expectReceived = all.substr(0, pos + m);
        while (!expectReceived.empty() && expectReceived.back() == 0) expectReceived.pop_back();
        expectRest = all.substr(pos + m);
        break;
      }
      if (used == pieces.size()) break;
      all += pieces[used++];
    }
  }

  FakeReader reader(pieces);
  reader.buffer.append(buffered.data(), static_cast<std::uint32_t>(buffered.size()));
  complib::TextBuffer received;
  complib::SocketStatus status;
  complib::SilentLog log;
  const bool ok = complib::recvUntilMatch(reader, matchText, received, 0, 0, status, log);
  if (ok != expectOk) std::abort();
  if (ok) {
    if (std::string(received.getString(), received.getSize()) != expectReceived) std::abort();
    const std::string rest(reinterpret_cast<const char*>(reader.buffer.getData()), reader.buffer.getSize());
    if (rest != expectRest) std::abort();
  } else if (received.getSize() != 0) {
    std::abort();
  }
  return 0;
}
