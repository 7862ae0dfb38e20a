// Records from the network, as the event callback and the pages see them:
// the callback's copy by valid length, then every reader the list and the
// pages use, and the row handling of a posted record. Nothing may read or
// write outside the record.
#include "record/device_list.h"
#include "record/record_fields.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

using namespace mirevale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The library's block, exactly as long as the input.
  std::vector<std::uint8_t> block(data, data + size);
  IcomConfig rec{};
  std::size_t n = std::size_t(validLength(block.data(), block.size()));
  if (n > size) n = size;  // a short block is copied only as far as it goes
  if (n) std::memcpy(rec.data(), block.data(), n);

  std::size_t sink = 0;
  sink += locationName(rec).size() + recordText(locationName(rec)).size();
  sink += firmwareText(rec).size() + deviceIdText(rec).size() + doorCode(rec).size();
  sink += isListable(rec) + firmwareNumber(rec) + externalAddress(rec);
  for (LongText t : {LongText::SipExtension, LongText::SipPassword, LongText::SipAuthentication, LongText::Outdial}) {
    std::string v = readLongText(rec, t);
    sink += v.size();
    IcomConfig copy = rec;
    writeLongText(copy, t, v);
    // What was read is what is written back.
    if (readLongText(copy, t) != v) __builtin_trap();
  }
  // Only real host names reach the resolver: never a text the system would
  // read as a number.
  auto resolver = [](const std::string& name) {
    in_addr a{};
    if (addressForm(name) != AddressForm::HostName || inet_aton(name.c_str(), &a) != 0) __builtin_trap();
    return Lookup{};
  };
  for (std::size_t off : {field::kRegistrar1, field::kServer1, field::kRegistrar2, field::kServer2}) {
    std::string text = readText(rec, off, field::kAddressTextSize);
    AddressResult r = nameToAddress(text, resolver);
    // A direct conversion is exactly the strict dotted quad it came from.
    if (r.ok() && !text.empty() && addressText(r.address) != text) __builtin_trap();
    sink += text.size() + r.address;
  }
  sink += recordBytes(recordText(locationName(rec))).size();
  // Keeps the reads from being optimised away.
  volatile std::size_t kept = sink;
  (void)kept;
  return 0;
}
