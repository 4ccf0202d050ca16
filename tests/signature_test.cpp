// Canonical query, string to sign, HMAC-SHA1 signature and the signed URL.
#include "api/signature.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "fields/query_encoding.h"

namespace ddns::api {
namespace {

using fields::encodeQuery;
using fields::queryEscape;
using fields::Values;

// The cast is needed because values such as 0xaa lie above the range of a signed char.
std::string bytes(std::size_t n, unsigned char b) { return std::string(n, static_cast<char>(b)); }

// Signs `data` with `key` by the openssl command line, independently of our code:
//   openssl dgst -sha1 -hmac KEY -binary FILE | openssl base64
std::string opensslSignature(const std::string& data, const std::string& key) {
  // A writable array, because mkstemp replaces the X's in place with the name of the file it
  // created.
  char path[] = "/tmp/ddns-sig-XXXXXX";
  const int fd = mkstemp(path);
  // Returned in place of a signature, so an equality check fails and shows the reason.
  if (fd < 0) return "mkstemp failed";
  std::FILE* f = fdopen(fd, "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  // Flushes the data and closes the descriptor too. This must come before openssl starts, or it
  // could read an incomplete file.
  std::fclose(f);
  // Keys here hold no single quote, so single quotes protect them from the shell.
  const std::string cmd = "timeout 20 openssl dgst -sha1 -hmac '" + key + "' -binary " + path +
                          " | timeout 20 openssl base64";
  std::string out;
  // pclose runs when this block ends and waits for the pipeline, so the file is removed only after
  // openssl has finished with it. If popen fails, the result stays empty.
  if (std::unique_ptr<std::FILE, int (*)(std::FILE*)> p{popen(cmd.c_str(), "r"), pclose}) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p.get()) != nullptr) out += buf;
  }
  std::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The values hold a space, a star and a tilde, characters on which URL encoders commonly differ.
const Values kExample = {{"Action", {"UpdateDomainRecord"}},
                         {"RR", {"home lab"}},
                         {"TTL", {"600"}},
                         {"Value", {"a*b~c"}}};

TEST(Signature, WorkedExampleStepByStep) {
  const std::string query = encodeQuery(kExample);
  EXPECT_EQ(query, "Action=UpdateDomainRecord&RR=home+lab&TTL=600&Value=a%2Ab~c");
  EXPECT_EQ(percentReplace(query), "Action=UpdateDomainRecord&RR=home%20lab&TTL=600&Value=a%2Ab~c");
  const std::string toSign = stringToSign("GET", query);
  // The query is escaped a second time here: the space, already "%20", becomes "%2520", and the
  // separators "&" and "=" become "%26" and "%3D".
  EXPECT_EQ(toSign,
            "GET&%2F&Action%3DUpdateDomainRecord%26RR%3Dhome%2520lab%26TTL%3D600%26Value%3Da%252Ab~c");

  const std::string signature = sign(toSign, "testsecret&");
  EXPECT_EQ(signature, opensslSignature(toSign, "testsecret&"));
  // The URL keeps "+" for the space, although the signed text was built from "%20".
  EXPECT_EQ(signedUrl("http://dns.example", encodeQuery(kExample), signature),
            "http://dns.example?Action=UpdateDomainRecord&RR=home+lab&TTL=600&Value=a%2Ab~c"
            "&Signature=" + queryEscape(signature));
}

// Works on an already encoded query, where "+" can only mean a space, since a real plus is "%2B"
// by then. Only the upper-case "%7E" turns back into a tilde; "%7e" stays.
TEST(Signature, PercentReplaceOrder) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a+b", "a%20b"},   {"a*b", "a%2Ab"}, {"%7E%7e", "~%7e"},
      {"++", "%20%20"},   {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percentReplace(c.in), c.out) << c.in;
}

// A value as it stands in the URL's query and in the string to sign.
TEST(Signature, EscapingOfAValueInQueryAndStringToSign) {
  struct Case {
    std::string raw, inQuery, inStringToSign;
  };
  // A space and a real plus must stay distinct: "%2520" against "%252B" in the string to sign. The
  // two UTF-8 bytes of the accented letter are escaped one by one.
  const Case cases[] = {
      {"a b", "a+b", "a%2520b"},
      {"a*b", "a%2Ab", "a%252Ab"},
      {"a~b", "a~b", "a~b"},
      {"a+b", "a%2Bb", "a%252Bb"},
      {"\xC3\xA9", "%C3%A9", "%25C3%25A9"},
      {"1.2.3.4\n", "1.2.3.4%0A", "1.2.3.4%250A"},
      {"-._", "-._", "-._"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inQuery);
    const Values set = {{"Value", {c.raw}}};
    EXPECT_EQ(encodeQuery(set), "Value=" + c.inQuery);
    EXPECT_EQ(stringToSign("GET", encodeQuery(set)), "GET&%2F&Value%3D" + c.inStringToSign);
  }
}

// HMAC-SHA1 test vectors of RFC 2202, section 3; the digests written in Base64 by
//   echo HEXDIGEST | xxd -r -p | base64
TEST(Signature, Rfc2202Vectors) {
  struct Case {
    std::string key, data, base64;
  };
  // The 80-byte keys exceed SHA-1's 64-byte block, so HMAC hashes them first. The 25-byte key
  // contains no zero byte, which would cut the literal short.
  const Case cases[] = {
      {bytes(20, 0x0b), "Hi There", "thcxhlUFcmTii8C2+zeMjvFGvgA="},  // b617318655057264...
      {"Jefe", "what do ya want for nothing?", "7/zfauXrL6LSdBbV8YTfnCWafHk="},  // effcdf6a...
      {bytes(20, 0xaa), bytes(50, 0xdd), "El1zQrmsEc2Ro5r0iqF7T2PxddM="},      // 125d7342...
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
       "\x17\x18\x19",
       bytes(50, 0xcd), "TJAH9AJiUMa8hBT5v1DIbC1yNdo="},  // 4c9007f4...
      {bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "qkrl4VJy0A6VcFY3zoo7Ve1AIRI="},  // aa4ae5e1...
      {bytes(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6OmdD0UjfXhta7qnllx4CLv/GpE="},  // e8e99d0f...
  };
  for (const Case& c : cases) EXPECT_EQ(sign(c.data, c.key), c.base64) << c.base64;
}

// The caller supplies the ampersand and sign uses the key as given: the result equals openssl's
// for the same key and differs once the ampersand is dropped.
TEST(Signature, KeyIsTheSecretWithItsTrailingAmpersand) {
  const std::string toSign = stringToSign("GET", encodeQuery(kExample));
  const std::string signature = sign(toSign, "key-secret&");
  EXPECT_EQ(signature, opensslSignature(toSign, "key-secret&"));
  EXPECT_NE(signature, opensslSignature(toSign, "key-secret"));
  EXPECT_EQ(sign(toSign, "&"), opensslSignature(toSign, "&"));
  // 20 digest bytes: 18 give 24 characters, and the last two give three more and one "=".
  EXPECT_EQ(signature.size(), 28u);
  EXPECT_EQ(signature.back(), '=');
}

// Base64 may contain "+", "/" and "=". Unescaped in a query, a plus would be read as a space and
// the signature would no longer match.
TEST(SignedURL, SignatureIsEscapedAndLast) {
  struct Case {
    const char* signature;
    const char* tail;
  };
  const Case cases[] = {
      {"ab+/cd0=", "&Signature=ab%2B%2Fcd0%3D"},
      {"thcxhlUFcmTii8C2+zeMjvFGvgA=", "&Signature=thcxhlUFcmTii8C2%2BzeMjvFGvgA%3D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signedUrl("https://dns.example/base", "A=1", c.signature),
              std::string("https://dns.example/base?A=1") + c.tail);
  }

  // A real signature holding both "+" and "/": the URL carries it escaped, ending in "%3D".
  Values set = kExample;
  std::string signature;
  // Each new nonce changes the digest, until one holds both characters. The inputs are fixed, so
  // each run stops at the same nonce; the assertions below catch a search that finds none.
  for (int i = 0; i < 10000; ++i) {
    set["SignatureNonce"] = {std::to_string(i)};
    signature = sign(stringToSign("GET", encodeQuery(set)), "testsecret&");
    if (signature.find('+') != std::string::npos && signature.find('/') != std::string::npos) break;
  }
  ASSERT_NE(signature.find('+'), std::string::npos);
  ASSERT_NE(signature.find('/'), std::string::npos);
  // The set still holds the nonce of the last round, so this URL carries exactly the parameters
  // that were signed.
  const std::string url = signedUrl("http://dns.example", encodeQuery(set), signature);
  const std::string tail = "&Signature=" + queryEscape(signature);
  // The sizes are unsigned, so the subtraction below would wrap around if the URL were shorter
  // than the tail.
  ASSERT_GE(url.size(), tail.size());
  EXPECT_EQ(url.substr(url.size() - tail.size()), tail);
  EXPECT_EQ(url.find('+', url.find("&Signature=")), std::string::npos);
  EXPECT_EQ(url.find('/', url.find("&Signature=")), std::string::npos);
  EXPECT_EQ(url.substr(url.size() - 3), "%3D");
}

}  // namespace
}  // namespace ddns::api
