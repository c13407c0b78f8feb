#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "text/nwt.hpp"

namespace brivok {

// Readable failures: every field of a record on one line.
void PrintTo(const NWT::URL& url, std::ostream* out) {
  *out << "{type " << static_cast<int>(url.type) << ", port " << url.port << ", uri '" << url.uri
       << "', domain '" << url.domain << "', path '" << url.path << "', user '" << url.user
       << "', pass '" << url.pass << "', anchor '" << url.anchor << "', zone '" << url.zone
       << "', params '" << url.params << "', protocol '" << url.protocol << "'}";
}

namespace {

using type_t = NWT::type_t;

// Fields in the record's order after type and port, so a case reads left to right.
NWT::URL record(type_t type, int32_t port, std::string uri, std::string domain,
                std::string path = "", std::string user = "", std::string pass = "",
                std::string anchor = "", std::string zone = "", std::string params = "",
                std::string protocol = "") {
  NWT::URL url;
  url.type = type;
  url.port = port;
  url.uri = std::move(uri);
  url.domain = std::move(domain);
  url.path = std::move(path);
  url.user = std::move(user);
  url.pass = std::move(pass);
  url.anchor = std::move(anchor);
  url.zone = std::move(zone);
  url.params = std::move(params);
  url.protocol = std::move(protocol);
  return url;
}

NWT::URL address(type_t type, std::string uri, std::string domain) {
  return record(type, 0, std::move(uri), std::move(domain));
}

NWT::URL email(std::string uri, std::string user, std::string domain, std::string zone) {
  return record(type_t::EMAIL, 0, std::move(uri), std::move(domain), "", std::move(user), "", "",
                std::move(zone));
}

const NWT::URL nothing;

struct Case {
  std::string text;
  NWT::URL expected;
};

// Texts are built from pieces so that no complete address literal needs to stand in the source.
const std::string scheme = "://";
const std::string at = "@";

TEST(NWTParse, Urls) {
  const Case cases[] = {
      {"http" + scheme + "example.com", record(type_t::URL, 0, "http://example.com", "example.com",
                                               "", "", "", "", "com", "", "http")},
      {"example.com:8080",
       record(type_t::URL, 8080, "example.com:8080", "example.com", "", "", "", "", "com")},
      {"example.com/",
       record(type_t::URL, 0, "example.com/", "example.com", "/", "", "", "", "com")},
      {"bob:secret" + at + "example.com", record(type_t::URL, 0, "bob:secret@example.com",
                                                 "example.com", "", "bob", "secret", "", "com")},
      {"https" + scheme + "user" + at + "example.com",
       record(type_t::URL, 0, "https://user@example.com", "example.com", "", "user", "", "", "com",
              "", "https")},
      {"192.168.0.1:8080", record(type_t::URL, 8080, "192.168.0.1:8080", "192.168.0.1")},
      // The URL step runs first, so an IPv4 network reads as a path.
      {"10.0.0.0/24", record(type_t::URL, 0, "10.0.0.0/24", "10.0.0.0", "/24")},
      // After a path of several segments the match stops at the last slash before the query.
      {"https" + scheme + "example.org/a/b?x=1#top",
       record(type_t::URL, 0, "https://example.org/a/", "example.org", "/a/", "", "", "", "org", "",
              "https")},
      {"http" + scheme + "example.com/a?x=1",
       record(type_t::URL, 0, "http://example.com/", "example.com", "/", "", "", "", "com", "",
              "http")},
      {"http" + scheme + "example.com?x=1",
       record(type_t::URL, 0, "http://example.com?x=1", "example.com", "", "", "", "", "com", "x=1",
              "http")},
      // The last path segment counts only when the text ends, or a '/' or word follows it:
      // before a blank or a query the match stops at the slash in front of it.
      {"http" + scheme + "example.com/a and",
       record(type_t::URL, 0, "http://example.com/", "example.com", "/", "", "", "", "com", "",
              "http")},
      {"http" + scheme + "example.com/a",
       record(type_t::URL, 0, "http://example.com/a", "example.com", "/a", "", "", "", "com", "",
              "http")},
      {"http" + scheme + "example.com/path/x?y=1",
       record(type_t::URL, 0, "http://example.com/path/", "example.com", "/path/", "", "", "",
              "com", "", "http")},
      {"http" + scheme + "example.com/path/x",
       record(type_t::URL, 0, "http://example.com/path/x", "example.com", "/path/x", "", "", "",
              "com", "", "http")},
      {"http" + scheme + "example.com/?x=1#top",
       record(type_t::URL, 0, "http://example.com/?x=1#top", "example.com", "/", "", "", "top",
              "com", "x=1", "http")},
      {"http" + scheme + "a.b.example.com:443/path",
       record(type_t::URL, 443, "http://a.b.example.com:443/path", "a.b.example.com", "/path", "",
              "", "", "com", "", "http")},
      // Case is ignored by matching and kept in the parts.
      {"HTTP" + scheme + "EXAMPLE.COM", record(type_t::URL, 0, "HTTP://EXAMPLE.COM", "EXAMPLE.COM",
                                               "", "", "", "", "COM", "", "HTTP")},
      {"http" + scheme + "xn--e1afmkfd.xn--p1ai",
       record(type_t::URL, 0, "http://xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai", "", "", "",
              "", "xn--p1ai", "", "http")},
      // The first item among other words.
      {"see http" + scheme + "example.com now",
       record(type_t::URL, 0, "http://example.com", "example.com", "", "", "", "", "com", "",
              "http")},
  };
  NWT nwt;
  for (const Case& c : cases) EXPECT_EQ(nwt.parse(c.text), c.expected) << c.text;
}

TEST(NWTParse, EmailAddresses) {
  const Case cases[] = {
      // The URL expression matches too, but a user name alone does not make a URL.
      {"user" + at + "example.com", email("user@example.com", "user", "example.com", "com")},
      // Dots are not allowed in the user name: the address starts after the last one.
      {"john.doe" + at + "example.com", email("doe@example.com", "doe", "example.com", "com")},
      {"write to me" + at + "mail.example.co.uk please",
       email("me@mail.example.co.uk", "me", "mail.example.co.uk", "uk")},
      {"user" + at + "192.168.0.1", email("user@192.168.0.1", "user", "192.168.0.1", "")},
      {"user" + at + "xn--e1afmkfd.xn--p1ai",
       email("user@xn--e1afmkfd.xn--p1ai", "user", "xn--e1afmkfd.xn--p1ai", "xn--p1ai")},
      {"x-y" + at + "EXAMPLE.ORG", email("x-y@EXAMPLE.ORG", "x-y", "EXAMPLE.ORG", "ORG")},
  };
  NWT nwt;
  for (const Case& c : cases) EXPECT_EQ(nwt.parse(c.text), c.expected) << c.text;
}

TEST(NWTParse, AddressesAndNetworks) {
  const Case cases[] = {
      {"192.168.0.1", address(type_t::IPV4, "192.168.0.1", "192.168.0.1")},
      {"00:1a:2b:3c:4d:5e", address(type_t::MAC, "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e")},
      {"00:1A:2B:3C:4D:5E", address(type_t::MAC, "00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E")},
      {"mac 00:1a:2b:3c:4d:5e here",
       address(type_t::MAC, "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e")},
      {"::1", address(type_t::IPV6, "::1", "::1")},
      {"::", address(type_t::IPV6, "::", "::")},
      {"[::1]:8080", address(type_t::IPV6, "[::1]", "::1")},
      {"[fe80::1]", address(type_t::IPV6, "[fe80::1]", "fe80::1")},
      {"2001:db8::1", address(type_t::IPV6, "2001:db8::1", "2001:db8::1")},
      {"2001:0db8:85a3:0000:0000:8a2e:0370:7334",
       address(type_t::IPV6, "2001:0db8:85a3:0000:0000:8a2e:0370:7334",
               "2001:0db8:85a3:0000:0000:8a2e:0370:7334")},
      {"::ffff:192.168.0.1", address(type_t::IPV6, "::ffff:192.168.0.1", "::ffff:192.168.0.1")},
      {"fe80::1/64", address(type_t::NETWORK, "fe80::1/64", "fe80::1/64")},
      {"2001:db8::/32", address(type_t::NETWORK, "2001:db8::/32", "2001:db8::/32")},
      // An address that the e-mail expression's brackets do not cover still reads as IPv6.
      {"user" + at + "[::1]", address(type_t::IPV6, "[::1]", "::1")},
  };
  NWT nwt;
  for (const Case& c : cases) EXPECT_EQ(nwt.parse(c.text), c.expected) << c.text;
}

TEST(NWTParse, NothingRecognised) {
  const std::string texts[] = {
      "",
      "example.com",              // a bare domain
      "example.com:99999999999",  // the port does not fit an int, and nothing else qualifies
      "ftp" + scheme + "example.com",
      "http" + scheme + "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
      "00-1A-2B-3C-4D-5E",
      "just words",
  };
  NWT nwt;
  for (const std::string& text : texts) EXPECT_EQ(nwt.parse(text), nothing) << text;
}

TEST(NWTParse, SameTextGivesEqualRecords) {
  NWT nwt;
  const std::string text = "https" + scheme + "example.org:8443/a?q=1";
  const NWT::URL first = nwt.parse(text);
  EXPECT_EQ(first, nwt.parse(text));

  NWT::URL changed = first;
  changed.anchor = "x";
  EXPECT_FALSE(changed == first);
  changed = first;
  changed.port = 1;
  EXPECT_FALSE(changed == first);
  changed = first;
  changed.type = type_t::EMAIL;
  EXPECT_FALSE(changed == first);
}

TEST(NWTPatterns, LengthsGrowWithTheExtraLetters) {
  struct Case {
    std::string letters;
    size_t inserted;  // bytes each insertion adds
  };
  const Case cases[] = {
      {"", 0},    {"_", 1}, {"\xC3\xA9\xC3\xB6", 4},  // letters stand as their UTF-8 bytes
      {"]", 2},                                       // escaped: "\]"
      {"a-z", 4},                                     // escaped: "a\-z"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NWT::emailPattern(c.letters).size(), 329 + 4 * c.inserted) << c.letters;
    EXPECT_EQ(NWT::urlPattern(c.letters).size(), 485 + 3 * c.inserted) << c.letters;
  }
  EXPECT_EQ(NWT::networkPattern().size(), 523u);
}

TEST(NWTPatterns, ClassSpecialLettersAreEscaped) {
  struct Case {
    std::string letters;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"]", "\\]"},
      {"\\", "\\\\"},
      {"^", "\\^"},
      {"-", "\\-"},
      {"[:alpha:]", "\\[:alpha:\\]"},
      {"\xD0\xB6-\xD1\x8F", "\xD0\xB6\\-\xD1\x8F"},
  };
  for (const Case& c : cases) EXPECT_EQ(NWT::escapeClassLetters(c.letters), c.escaped) << c.letters;
}

// Extra letters join the user names, labels and zones literally: characters that are special
// inside a character class neither break the expressions nor turn into ranges or classes.
TEST(NWTLetters, SpecialCharactersAreTakenLiterally) {
  struct Case {
    std::string letters;
    std::string text;
    std::string user;  // "" when the text must not give an e-mail address with that user
  };
  const Case cases[] = {
      {"]", "x]y" + at + "example.com", "x]y"},
      {"\\", "a\\b" + at + "example.com", "a\\b"},
      {"^", "a^b" + at + "example.com", "a^b"},
      // As a range "!-#" would take in '"' as well.
      {"!-#", "a!b#c" + at + "example.com", "a!b#c"},
      {"!-#", "a\"b" + at + "example.com", "b"},
      // As a POSIX class "[:digit:]" would stand for digits, not for these characters.
      {"[:digit:]", "a:b[c]" + at + "example.com", "a:b[c]"},
  };
  for (const Case& c : cases) {
    NWT nwt(c.letters);
    const NWT::URL url = nwt.parse(c.text);
    EXPECT_EQ(url.type, type_t::EMAIL) << c.letters << " " << nwt.regExp().error();
    EXPECT_EQ(url.user, c.user) << c.letters;
  }
}

TEST(NWTLetters, CyrillicDomainsWithCyrillicLetters) {
  const std::string cyrillic =
      "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5\xD1\x91\xD0\xB6\xD0\xB7\xD0\xB8\xD0\xB9"
      "\xD0\xBA\xD0\xBB\xD0\xBC\xD0\xBD\xD0\xBE\xD0\xBF\xD1\x80\xD1\x81\xD1\x82\xD1\x83\xD1\x84"
      "\xD1\x85\xD1\x86\xD1\x87\xD1\x88\xD1\x89\xD1\x8A\xD1\x8B\xD1\x8C\xD1\x8D\xD1\x8E\xD1\x8F";
  const std::string rf = "\xD1\x80\xD1\x84";
  const std::string domain = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80." + rf;

  NWT plain;
  EXPECT_EQ(plain.parse("http" + scheme + domain).type, type_t::NONE);
  EXPECT_EQ(plain.parse("user" + at + domain).type, type_t::NONE);

  NWT nwt(cyrillic);
  EXPECT_EQ(nwt.parse("http" + scheme + domain),
            record(type_t::URL, 0, "http://" + domain, domain, "", "", "", "", rf, "", "http"));
  EXPECT_EQ(nwt.parse("user" + at + domain), email("user@" + domain, "user", domain, rf));

  // Later letters replace the stored ones; an empty text keeps them.
  nwt.letters("");
  EXPECT_EQ(nwt.parse("user" + at + domain).type, type_t::EMAIL);
  nwt.letters("_");
  EXPECT_EQ(nwt.parse("user" + at + domain).type, type_t::NONE);
}

}  // namespace
}  // namespace brivok
