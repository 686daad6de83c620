// The update facility's parts on their own: SemVer and the update policy, the feed's publication
// time, the feed address, and minisign verification with signatures made by minisign itself.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/update_fixtures.hpp"
#include "updater/error.hpp"
#include "updater/feed.hpp"
#include "updater/minisign.hpp"
#include "updater/policy.hpp"
#include "updater/semver.hpp"

namespace velora::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using updater::UpdateError;
using updater::Version;

// Runs the action and hands back the text of the UpdateError it throws, so a test can match the
// message. An exception of another type is not caught here and fails the running test through
// GoogleTest.
template <class F>
std::string update_error_of(F&& action) {
  try {
    action();
  } catch (const UpdateError& error) {
    return error.text();
  }
  // This failure is not fatal, so a loop over a table goes on with its next row. The empty text
  // returned afterwards also fails the callers' matchers, which print the offending input.
  ADD_FAILURE() << "no UpdateError was thrown";
  return {};
}

TEST(UpdatePolicy, OffersOnlyNewerVersionsOfTheSameMajor) {
  struct Case {
    const char* current;
    const char* remote;
    bool offered;
  };
  // Each row is one direction only, so an ordering rule often needs its mirrored row too. With
  // beta.2 and beta.11 the numbers count by value, 2 below 11, where a comparison as text would
  // put "11" first.
  const Case cases[] = {
      // The examples of the policy.
      {"1.0.0", "1.0.1", true},
      {"1.0.0", "1.1.0", true},
      {"1.0.0", "1.0.0+2", true},
      {"1.0.0", "1.0.0", false},
      {"1.0.0", "0.9.0", false},
      {"1.0.0", "2.0.0", false},
      {"0.9.0", "1.0.0", true},
      {"0.9.0", "0.9.1", true},
      // Never across a major version, higher or lower; out of 0.x always.
      {"2.3.4", "3.0.0", false},
      {"2.3.4", "1.9.9", false},
      {"0.9.0", "2.0.0", true},
      {"0.2.0", "0.1.9", false},
      {"0.0.1", "0.0.2", true},
      // Pre-releases rank below their release.
      {"1.0.0", "1.0.0-rc.1", false},
      {"1.0.0", "1.0.1-rc.1", true},
      {"1.0.0-rc.1", "1.0.0", true},
      {"1.0.0-alpha", "1.0.0-alpha.1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", true},
      {"1.0.0-alpha.beta", "1.0.0-beta", true},
      {"1.0.0-beta", "1.0.0-beta.2", true},
      {"1.0.0-beta.2", "1.0.0-beta.11", true},
      {"1.0.0-beta.11", "1.0.0-rc.1", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", false},
      {"1.0.0-rc.1", "1.0.0-rc.1", false},
      // Build metadata: empty lowest, numbers by value then by fewer leading zeros, numbers below
      // words, prefixes and fewer identifiers lower.
      {"1.0.0+2", "1.0.0", false},
      {"1.0.0+1", "1.0.0+2", true},
      {"1.0.0+2", "1.0.0+10", true},
      {"1.0.0+10", "1.0.0+2", false},
      {"1.0.0+1", "1.0.0+01", true},
      {"1.0.0+01", "1.0.0+1", false},
      {"1.0.0+9", "1.0.0+a", true},
      {"1.0.0+a", "1.0.0+9", false},
      {"1.0.0+abc", "1.0.0+abcd", true},
      {"1.0.0+abcd", "1.0.0+b", true},
      {"1.0.0+b", "1.0.0+abcd", false},
      {"1.0.0+a", "1.0.0+a.1", true},
      {"1.0.0+a.1", "1.0.0+a", false},
      {"1.0.0+build.5", "1.0.0+build.5", false},
      {"1.0.0-rc.1+zzz", "1.0.0-rc.2+a", true},
  };
  for (const auto& c : cases) {
    // The installed version comes first and the feed's second; swapping them would turn upgrades
    // into downgrades.
    EXPECT_EQ(updater::should_offer_update(Version::parse(c.current), Version::parse(c.remote)),
              c.offered)
        << c.current << " -> " << c.remote;
  }
}

TEST(UpdatePolicy, ParsesStrictSemVer) {
  // Only the first hyphen starts the pre-release, so "x-y" stays one identifier. Build identifiers
  // may have leading zeros, as in "007", while the pre-release "01" is refused below.
  const Version v = Version::parse("12.0.345-rc.1.x-y+build.007.z");
  EXPECT_EQ(v.major, 12u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.patch, 345u);
  EXPECT_EQ(v.pre, "rc.1.x-y");
  EXPECT_EQ(v.build, "build.007.z");
  EXPECT_EQ(v.to_string(), "12.0.345-rc.1.x-y+build.007.z");
  // This is the largest value 64 unsigned bits can hold. One more, in the list below, has to be
  // refused instead of wrapping round to 0.
  EXPECT_EQ(Version::parse("18446744073709551615.0.0").major, 18446744073709551615u);

  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3+a_b", "a.b.c", " 1.2.3", "1.2.3 ", "v1.2.3", "18446744073709551616.0.0"}) {
    EXPECT_THAT(update_error_of([&] { Version::parse(bad); }), ::testing::Not(::testing::IsEmpty()))
        << bad;
  }
}

TEST(UpdateFeed, PublicationTimeIsReadAsRfc3339AndWrittenAsTheOfferShowsIt) {
  struct Case {
    const char* feed;
    const char* shown;
  };
  // The shown time keeps the feed's own offset and is not converted to UTC: 14:05:09.250+02:00
  // stays at 14:05:09. The hour loses its leading zero, the fraction its trailing zeros but keeps
  // at least one digit (.250 gives .25, none gives .0), and the offset gains seconds, with -00:00
  // written as +00:00:00.
  const Case cases[] = {
      {"2025-03-01T00:05:00Z", "2025-03-01 0:05:00.0 +00:00:00"},
      {"2025-03-01t00:05:00z", "2025-03-01 0:05:00.0 +00:00:00"},
      {"2025-03-01T14:05:09.250+02:00", "2025-03-01 14:05:09.25 +02:00:00"},
      {"2024-02-29T23:59:59.123456789-05:30", "2024-02-29 23:59:59.123456789 -05:30:00"},
      {"1999-12-31T09:00:00.000001-00:00", "1999-12-31 9:00:00.000001 +00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updater::DateTime::parse_rfc3339(c.feed).to_string(), c.shown) << c.feed;
  }
  // The day is checked against the calendar: 29 February is refused for 2025 but accepted above
  // for the leap year 2024. Text left over after a complete time is refused as well.
  for (const char* bad : {"", "2025-03-01", "2025-03-01 00:05:00Z", "2025-03-01T00:05:00",
                          "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-03-01T24:00:00Z",
                          "2025-03-01T00:60:00Z", "2025-03-01T00:05:00.Z",
                          "2025-03-01T00:05:00+2:00", "2025-03-01T00:05:00Zjunk", "yesterday"}) {
    EXPECT_THAT(update_error_of([&] { updater::DateTime::parse_rfc3339(bad); }),
                ::testing::Not(::testing::IsEmpty()))
        << bad;
  }
}

TEST(UpdateFeed, ChannelEndpointIsTheMajorVersionsFeed) {
  EXPECT_EQ(updater::channel_endpoint("https://updates.velora.app", 1),
            "https://updates.velora.app/updater-v1/latest.json");
  EXPECT_EQ(updater::channel_endpoint("http://127.0.0.1:8080", 0),
            "http://127.0.0.1:8080/updater-v0/latest.json");
  for (const char* bad :
       {"", "updates.velora.app", "file://", "ftp://updates.velora.app", "https://exa mple.com"}) {
    EXPECT_THAT(update_error_of([&] { updater::channel_endpoint(bad, 1); }),
                StartsWith("Invalid update endpoint: "))
        << bad;
  }
}

// Gives each test a fresh directory with two separate key pairs, the second serving as the wrong
// signer. The directory must stay declared before the keys, because members are initialised in
// that order and both pairs take their paths from it.
class Minisign : public ::testing::Test {
 protected:
  TempDir dir;
  MinisignKeys ours{dir / "ours"};
  MinisignKeys theirs{dir / "theirs"};
  const std::string data = "the archive's bytes\n" + std::string(5000, 'x');

  // Takes the public key already in base64 but the signature as plain text, which it encodes
  // itself, so tests can edit single lines of a signature. The key is read first, so a bad key is
  // reported before the signature is looked at.
  std::string verify(const std::string& public_key, const std::string& signature_text,
                     const std::string& bytes) {
    return update_error_of([&] {
      const auto key = updater::MinisignPublicKey::from_base64_file(public_key);
      const auto signature = updater::MinisignSignature::from_base64_file(base64(signature_text));
      updater::minisign_verify(key, signature,
                               {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      // Reached only when nothing above has thrown. Success thus comes back as text by the same
      // route as the errors, and update_error_of does not record a failure.
      throw UpdateError("verified");
    });
  }
};

// Replaces line `index` (0-based) of a signature file's text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // An index past the last line throws std::out_of_range, so a test cannot go on with an unchanged
  // signature.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(Minisign, VerifiesLegacyAndPrehashedSignaturesAndRefusesEveryChange) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "pre-hashed ED");
    const std::string signature = ours.sign(data, legacy);
    // The bytes of "Ed" begin with the bit groups 010001 and 010110, that is 17 and 22, or R and
    // W; "ED" changes the second to 20, or U. This proves that the flag really picked the intended
    // format.
    EXPECT_THAT(signature, HasSubstr(legacy ? "\nRW" : "\nRU"));  // "Ed" / "ED" in base64
    EXPECT_EQ(verify(ours.public_key_base64(), signature, data), "verified");

    std::string changed = data;
    // Flips a single bit, turning one 'x' into 'y' while the length stays the same.
    changed[100] ^= 1;
    EXPECT_EQ(verify(ours.public_key_base64(), signature, changed),
              "The signature verification failed");
    EXPECT_EQ(verify(ours.public_key_base64(), signature, data.substr(0, data.size() - 1)),
              "The signature verification failed");
    EXPECT_EQ(verify(ours.public_key_base64(), theirs.sign(data, legacy), data),
              "The signature was created with a different key than the one provided");
    // The data and its own signature are untouched here, so the refusal shows that the trusted
    // comment is signed too.
    EXPECT_EQ(
        verify(ours.public_key_base64(),
               with_line(signature, 2, "trusted comment: timestamp:0\tfile:other.tar.gz"), data),
        "The signature verification failed");
  }
}

TEST_F(Minisign, MalformedKeysAndSignaturesGiveAClearMessage) {
  const std::string signature = ours.sign(data);
  const std::string key = ours.public_key_base64();
  const std::string key_text = read_file(dir / "ours" / "key.pub");
  // The last key decodes to 42 bytes, the proper length of 2 for the algorithm, 8 for the key id
  // and 32 for the key, so only its algorithm mark is wrong.
  for (const std::string& bad_key :
       {std::string(), std::string("not base64!"), base64("just one line\n"),
        base64("untrusted comment: x\nAAAA\n"), key.substr(0, key.size() - 8),
        base64(with_line(key_text, 1, base64("Xx" + std::string(40, '\0'))))}) {
    EXPECT_THAT(verify(bad_key, signature, data),
                StartsWith("The update public key is not a minisign public key"))
        << bad_key;
  }
  // These are, in order, an empty text, a missing signature line, one that decodes to just 3
  // bytes, a last line that is not base64, and a third line without its expected prefix.
  for (const std::string& bad_signature :
       {std::string(), std::string("untrusted comment: x\n"), with_line(signature, 1, "AAAA"),
        with_line(signature, 3, "%%%"), with_line(signature, 2, "no trusted comment")}) {
    EXPECT_THAT(verify(key, bad_signature, data),
                StartsWith("The update signature could not be read"))
        << bad_signature;
  }
  // An algorithm minisign does not make.
  std::string bytes = updater::decode_base64(signature.substr(signature.find('\n') + 1, 100));
  // The 100 characters decoded are the whole second line: 74 bytes, made of 2 for the algorithm, 8
  // for the key id and 64 for the signature. Changing only the first byte keeps the length right,
  // so the algorithm is what gets refused.
  bytes[0] = 'X';
  const std::string other = with_line(signature, 1, base64(bytes));
  EXPECT_THAT(verify(key, other, data), StartsWith("The update signature uses an unsupported"));
}

}  // namespace
}  // namespace velora::test
