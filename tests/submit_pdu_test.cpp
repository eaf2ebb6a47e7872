#include "codec/submit_pdu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "request_bytes.h"

namespace smstag {
namespace {

using sendtest::H;
using sendtest::Hex;
using sendtest::JsonString;
using sendtest::Text;

SubmitParams Params(const std::string& number, const std::u16string& text) {
  SubmitParams p = {};
  p.first_octet = kFirstOctetSubmit;
  p.address_type = kAddressInternational;
  p.coding_scheme = kCodingUcs2;
  std::memcpy(p.number, number.data(), number.size());
  std::memcpy(p.text, text.data(), 2 * text.size());
  return p;
}

SubmitParams Concat(const std::string& number, const std::u16string& text, uint8_t ref,
                    uint8_t total, uint8_t seq) {
  SubmitParams p = Params(number, text);
  p.first_octet |= kFirstOctetUdhi;
  p.udh_ref = ref;
  p.udh_total = total;
  p.udh_seq = seq;
  return p;
}

std::string Encode(const SubmitParams& p, int32_t part, int32_t part_bytes) {
  char out[kPduBufferSize];
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(EncodeSubmitPdu(&p, out, part, part_bytes), 1);
  return out;
}

TEST(SubmitPdu, WorkedExample) {
  EXPECT_EQ(Encode(Params("12345", u"Hi"), 0, 4), "00010005912143F500080400480069");
  EXPECT_EQ(Encode(Params("+12345", u"Hi"), 0, 4), "00010005912143F500080400480069");

  // Part 2 of 3 with reference 7: characters 67 to 133 of the request.
  const std::u16string text = Text(201);
  EXPECT_EQ(Encode(Concat("12345", text, 7, 3, 2), 1, 134),
            H("00 41 00 05 91 2143F5 00 08 8C 05 00 03 07 03 02") + Hex(text.substr(67, 67)));
}

TEST(SubmitPdu, DestinationAddressInSemiOctets) {
  struct Case {
    std::string number;
    std::string address;  // TP-DA length, type and value, then TP-PID and TP-DCS
  } cases[] = {
      {"12345", H("05 91 2143F5 0008")},
      {"+12345", H("05 91 2143F5 0008")},
      {"+123456", H("06 91 214365 0008")},
      {"123456", H("06 91 214365 0008")},
      {"1", H("01 91 F1 0008")},
      {"+12345678901234567890", H("14 91 21436587092143658709 0008")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const SubmitParams p = Params(c.number, u"Hi");
    const std::string pdu = Encode(p, 0, 4);
    EXPECT_EQ(pdu.substr(0, 6), "000100");
    EXPECT_EQ(pdu.substr(6, c.address.size()), c.address);
    EXPECT_EQ(pdu.substr(6 + c.address.size()), "0400480069");
    EXPECT_EQ(std::string(p.number), c.number);  // the record is left as it was
    EXPECT_EQ(p.number[c.number.size() + 1], 0);
  }
}

TEST(SubmitPdu, ANumberWithItsNationalPrefixGoesOutAsDialled) {
  // (recipient as written, type of address)
  const std::pair<const char*, uint8_t> cases[] = {
      {"0171234567", kAddressUnknown},
      {"0", kAddressUnknown},
      {"00491701234567", kAddressUnknown},
      {"+0171234567", kAddressInternational},
      {"8613912345678", kAddressInternational},
      {"+8613912345678", kAddressInternational},
      {"1", kAddressInternational},
      {"", kAddressInternational},
  };
  for (const auto& [number, type] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(AddressTypeFor(number), type);
  }
  EXPECT_EQ(AddressTypeFor(nullptr), kAddressInternational);
  SubmitParams p = Params("0171234567", u"Hi");
  p.address_type = AddressTypeFor(p.number);
  EXPECT_EQ(Encode(p, 0, 4), H("00 01 00 0A 81 1017325476 00 08 04 0048 0069"));
}

TEST(SubmitPdu, UserDataLengthHeaderAndCharacters) {
  struct Case {
    const char* name;
    SubmitParams params;
    int32_t part, part_bytes;
    std::string after_address;  // TP-PID onwards
  } cases[] = {
      {"empty text", Params("4477", u""), 0, 0, "000800"},
      {"upper-case digits, high octet first", Params("4477", u"\u4f60\uabcd\u00e9"), 0, 6,
       H("000806 4F60ABCD00E9")},
      {"70 characters in one part", Params("4477", Text(70)), 0, 140, "00088C" + Hex(Text(70))},
      {"67 characters with the header", Concat("4477", Text(71), 0, 2, 1), 0, 134,
       H("00088C 050003000201") + Hex(Text(67))},
      {"the last 4 characters of 71", Concat("4477", Text(71), 255, 2, 2), 1, 8,
       H("00080E 050003FF0202") + Hex(Text(71).substr(67))},
      {"the last 55 characters of 256", Concat("4477", Text(256), 9, 4, 4), 3, 110,
       H("000874 050003090404") + Hex(Text(256).substr(201))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = c.params.first_octet & kFirstOctetUdhi ? "0041000491" : "0001000491";
    EXPECT_EQ(Encode(c.params, c.part, c.part_bytes), head + "4477" + c.after_address);
  }
}

TEST(SubmitPdu, RecordsOutsideTheLimitsWriteNothing) {
  struct Case {
    const char* name;
    SubmitParams params;
    int32_t part, part_bytes;
  } cases[] = {
      {"21 digits", Params("+123456789012345678901", u"Hi"), 0, 4},
      {"71 characters in one part", Params("1", Text(71)), 0, 142},
      {"68 characters with the header", Concat("1", Text(68), 0, 2, 1), 0, 136},
      {"characters past the record", Concat("1", Text(256), 0, 4, 4), 3, 134},
      {"negative part", Params("1", u"Hi"), -1, 4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[kPduBufferSize];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(EncodeSubmitPdu(&c.params, out, c.part, c.part_bytes), 0);
    EXPECT_EQ(out[0], 'x');
  }
  SubmitParams unended = Params("1", u"Hi");
  std::memset(unended.number, '1', sizeof unended.number);
  char out[kPduBufferSize] = {};
  EXPECT_EQ(EncodeSubmitPdu(&unended, out, 0, 4), 0);
  EXPECT_EQ(EncodeSubmitPdu(nullptr, out, 0, 4), 0);
}

// --- SMS-SUBMIT PDUs built by other encoders or real modems ----------------

// The fields of an SMS-SUBMIT that our parameters do not choose.
struct Fields {
  std::string address, pid, dcs, udl, user_data;
};

// TS 23.040 9.2.2.2; the SMSC address of TS 27.005 3.5.1 first.
bool Split(const std::string& pdu, Fields* f) {
  size_t p = 2 + 2 * std::stoul(pdu.substr(0, 2), nullptr, 16);
  const unsigned first = unsigned(std::stoul(pdu.substr(p, 2), nullptr, 16));
  p += 4;  // first octet, TP-MR
  const size_t digits = std::stoul(pdu.substr(p, 2), nullptr, 16);
  const size_t address_len = 4 + digits + (digits & 1);
  f->address = pdu.substr(p, address_len);
  p += address_len;
  f->pid = pdu.substr(p, 2);
  f->dcs = pdu.substr(p + 2, 2);
  p += 4;
  // TS 23.040 9.2.3.3 TP-VPF: none, enhanced (7), relative (1), absolute (7).
  static const size_t kVpOctets[] = {0, 7, 1, 7};
  p += 2 * kVpOctets[(first >> 3) & 3];
  f->udl = pdu.substr(p, 2);
  f->user_data = pdu.substr(p + 2);
  return p + 2 <= pdu.size();
}

TEST(SubmitPdu, AgreesWithPublishedUcs2Vectors) {
  // Chosen from the shared vectors: UCS-2, international number, no header.
  // Their SMSC, TP-VP and TP-SRR differ from ours, so the fields our
  // parameters do not choose are compared.
  std::ifstream in(std::string(SMSTAG_TESTDATA_DIR) + "/submit_ucs2.jsonl");
  ASSERT_TRUE(in) << "tests/data/submit_ucs2.jsonl";
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    ++rows;
    SCOPED_TRACE(JsonString(line, "id") + " from " + JsonString(line, "source") + " (" +
                 JsonString(line, "ref") + ")");
    const std::u16string text = sendtest::FromHex(JsonString(line, "data_hex"));
    const std::string ours =
        Encode(Params(JsonString(line, "dest"), text), 0, int32_t(2 * text.size()));

    Fields want, got;
    ASSERT_TRUE(Split(JsonString(line, "pdu"), &want));
    ASSERT_TRUE(Split(ours, &got));
    EXPECT_EQ(ours.substr(0, 6), "000100");
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.pid, want.pid);
    EXPECT_EQ(got.dcs, want.dcs);
    EXPECT_EQ(got.udl, want.udl);
    EXPECT_EQ(got.user_data, want.user_data);
  }
  EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace smstag
