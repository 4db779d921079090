// Pure account rules: addresses, names, passwords, legacy and new password hashes, codes,
// Steam identifiers and the OpenID address.
#include <gtest/gtest.h>

#include <set>

#include "domain/accounts.h"
#include "domain/credentials.h"
#include "domain/unicode_text.h"
#include "integrations/steam_openid.h"

using namespace tovek::domain;

// Feeds fixed inputs to the account and credential functions and compares the results, without a
// store or a clock. The tables pair an input with its expected outcome and print the input on
// failure, so the broken row can be told. The hash tests pin exact stored texts: a change that
// breaks them would also stop passwords already stored in that form from verifying.
TEST(AccountRules, EmailShapeAndNormalisation) {
  struct Case {
    const char* raw;
    const char* normalized;  // nullptr: refused
    bool rawShape;           // what the route's check on the raw text says
  };
  const Case cases[] = {
      {"Player@Example.COM", "player@example.com", true},
      {"  player@example.com ", "player@example.com", false},
      {"a@b.c", "a@b.c", true},
      {"a@b.c.", "a@b.c.", true},  // an inner dot is enough
      {"a@.c", nullptr, false},
      {"a@b.", nullptr, false},
      {"a@bc", nullptr, false},
      {"@b.c", nullptr, false},
      {"a@@b.c", nullptr, false},
      {"a b@c.d", nullptr, false},
      {"a@b c.d", nullptr, false},
      {"a@b.c\xC2\xA0x", nullptr, false},  // no-break space inside
      {"\xC3\x89lise@Exemple.FR", "\xC3\xA9lise@exemple.fr", true},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    auto n = normalizeEmail(c.raw);
    if (c.normalized) {
      // Stops the test here, as the next line would otherwise read an empty optional.
      ASSERT_TRUE(n.has_value()) << c.raw;
      EXPECT_EQ(*n, c.normalized) << c.raw;
    } else {
      EXPECT_FALSE(n.has_value()) << c.raw;
    }
    // The shape check gets the text untrimmed, so the padded address normalises well and still
    // fails it.
    EXPECT_EQ(isEmailShape(c.raw), c.rawShape) << c.raw;
  }
}

TEST(AccountRules, DisplayNamesAreTrimmedAndCutInUtf16Units) {
  // A long name is shortened to 40 units, not refused.
  EXPECT_EQ(cleanDisplayName(std::string(45, 'x')), std::string(40, 'x'));
  EXPECT_EQ(cleanDisplayName("  Ada  "), "Ada");
  // The lower limit of two units is measured after trimming, so one letter among spaces is too
  // short.
  EXPECT_FALSE(cleanDisplayName("   a   ").has_value());
  EXPECT_FALSE(cleanDisplayName("\xE3\x80\x80" "b").has_value());  // ideographic space trimmed
  EXPECT_EQ(cleanDisplayName("ab"), "ab");
  // 39 letters then an emoji (2 units): the pair would be split, so it is dropped whole.
  std::string name = std::string(39, 'y') + "\xF0\x9F\x99\x82";
  // 39 + 2 = 41 units, one over the limit, so the cut falls inside the pair.
  EXPECT_EQ(utf16Length(name), 41u);
  EXPECT_EQ(cleanDisplayName(name), std::string(39, 'y'));
  // An emoji counts two units: one emoji alone is long enough.
  EXPECT_EQ(cleanDisplayName("\xF0\x9F\x99\x82"), "\xF0\x9F\x99\x82");
}

TEST(AccountRules, PasswordRules) {
  struct Case {
    const char* raw;
    std::optional<std::string_view> error;
  };
  // The last row has eight characters, seven accented letters and a digit. It is long enough but
  // still refused, so such letters do not count as the required letters.
  const Case cases[] = {
      {"        a", kPasswordTooShort},  // long enough only before trimming
      {"abcdefgh", kPasswordNeedsLettersAndDigits},
      {"12345678", kPasswordNeedsLettersAndDigits},
      {"abcdefg1", std::nullopt},
      {"  abcdefg1  ", std::nullopt},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "1", kPasswordNeedsLettersAndDigits},
  };
  // The text is trimmed before the rule sees it, which is why nine characters of mostly spaces
  // come out too short.
  for (const auto& c : cases) EXPECT_EQ(passwordRuleError(trimText(c.raw)), c.error) << c.raw;
}

TEST(AccountRules, ProvidersAreCleanedAndLinkedOnce) {
  // Unknown providers are dropped, and a repeated one keeps its first place.
  EXPECT_EQ(cleanProviders({"steam", "google", "email", "steam"}),
            (std::vector<std::string>{"steam", "email"}));
  // A new provider goes to the end; one already linked leaves the list as it was.
  EXPECT_EQ(linkProvider({"steam"}, "email"), (std::vector<std::string>{"steam", "email"}));
  EXPECT_EQ(linkProvider({"email"}, "email"), (std::vector<std::string>{"email"}));
}

// The empty text gives the 32-bit FNV-1a offset basis in hexadecimal, as no unit was mixed in.
TEST(Credentials, HashSecretMatchesFnv1aOverUtf16Units) {
  // Values computed by a separate implementation over UTF-16 code units.
  EXPECT_EQ(hashSecret(""), "811c9dc5");
  EXPECT_EQ(hashSecret("123456"), "9995b6aa");
  EXPECT_EQ(hashSecret("a\xF0\x9F\x99\x82"), "da8e6413");  // surrogate pair hashed as two units
}

TEST(Credentials, LegacyV1HashesKeepVerifying) {
  // Stored values made by a separate implementation of the v1 stretching.
  const std::string ascii = "v1:3b0c5f9e-6a51-4d7e-9a3e-2f1c8e7d6b54:c2a0e983";
  EXPECT_TRUE(verifyPassword("hunter2025", ascii));
  EXPECT_TRUE(verifyPassword("  hunter2025 ", ascii));  // trimmed as when it was set
  EXPECT_FALSE(verifyPassword("hunter2026", ascii));
  const std::string unicode = "v1:salt-\xC3\xBC:45147e75";
  EXPECT_TRUE(verifyPassword("p\xC3\xA4ssw\xC3\xB6rd9\xF0\x9F\x99\x82", unicode));

  // In turn: an empty salt, an empty digest, no salt part, another version, a bare digest and an
  // empty text. Each must give false rather than throw.
  for (const char* malformed : {"v1::c2a0e983", "v1:3b0c5f9e-6a51-4d7e-9a3e-2f1c8e7d6b54:",
                                "v1:c2a0e983", "v2:x:c2a0e983", "c2a0e983", ""}) {
    EXPECT_FALSE(verifyPassword("hunter2025", malformed)) << malformed;
  }
}

TEST(Credentials, NewHashesUseArgon2idWithFreshSalts) {
  const PasswordHashCost cheap{1, 1024, 1};
  // The cost is passed only when hashing; verifyPassword below gets just the password and the
  // stored text, so that text must be enough to repeat the work.
  std::string a = hashPassword("correct horse 1", cheap);
  std::string b = hashPassword("correct horse 1", cheap);
  EXPECT_TRUE(a.starts_with("argon2id:$argon2id$")) << a;
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_EQ(a.find("correct"), std::string::npos);
  EXPECT_TRUE(verifyPassword("correct horse 1", a));
  EXPECT_TRUE(verifyPassword(" correct horse 1\t", a));
  EXPECT_FALSE(verifyPassword("correct horse 2", a));
  // The prefix is right but the rest cannot be parsed, which must read as a wrong password and not
  // as an error.
  EXPECT_FALSE(verifyPassword("correct horse 1", "argon2id:$argon2id$garbage"));
}

TEST(Credentials, CodesAreSixDigitsAndSessionKeysAreDigests) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    std::string code = drawVerificationCode();
    // Checked before std::stoi, so the range test below sees a text of exactly six characters. The
    // lower bound means no code starts with a zero.
    ASSERT_EQ(code.size(), 6u);
    int v = std::stoi(code);
    ASSERT_GE(v, 100000);
    ASSERT_LE(v, 999999);
    seen.insert(code);
  }
  // With 900,000 possible codes, 500 draws should hardly ever repeat, so the bound leaves ample
  // room for chance while a stuck or short-cycled generator fails.
  EXPECT_GT(seen.size(), 450u);
  // The well-known SHA-256 digest of `abc`, in lower-case hexadecimal.
  EXPECT_EQ(sessionKey("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SteamIds, FromClaimedIdentifier) {
  struct Case {
    const char* claimed;
    const char* steamId;  // nullptr: none
  };
  // The id is taken from the end of the address or from a bare id. Further path after the digits,
  // letters, or nothing at all gives none.
  const Case cases[] = {
      {"https://steamcommunity.com/openid/id/76561197960287930", "76561197960287930"},
      {"https://steamcommunity.com/openid/id/abc", nullptr},
      {"https://steamcommunity.com/openid/id/", nullptr},
      {"https://steamcommunity.com/openid/id/7656/x", nullptr},
      {"76561197960287930", "76561197960287930"},
      {"12345", nullptr},
      {"765abc", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto id = steamIdFromClaimedId(c.claimed);
    if (c.steamId) {
      EXPECT_EQ(id, std::optional<std::string>(c.steamId)) << c.claimed;
    } else {
      EXPECT_FALSE(id.has_value()) << c.claimed;
    }
  }
  // The name uses the last six digits of the id.
  EXPECT_EQ(steamDisplayName("76561197960287930"), "Steam 287930");
}

TEST(SteamOpenId, AuthUrlCarriesTheParametersInOrder) {
  namespace oi = tovek::integrations;
  // Form encoding, not plain percent encoding: a space becomes `+`, `*-._` stay, `~` is escaped,
  // and the accented letter is escaped as its two UTF-8 bytes.
  EXPECT_EQ(oi::formEncode("a b&c=d/é*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
  std::string url = oi::steamAuthUrl("https://provider.test/openid/login",
                                     "https://svc.test/api/auth/steam/callback",
                                     "https://svc.test/api", "steam_1");
  // The state is first added to the callback as a query and the whole is then encoded, so its `?`
  // and `=` appear as %3F and %3D. Comparing the full text also fixes the order of the parameters.
  EXPECT_EQ(url,
            "https://provider.test/openid/login?openid.ns=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0"
            "&openid.mode=checkid_setup"
            "&openid.return_to=https%3A%2F%2Fsvc.test%2Fapi%2Fauth%2Fsteam%2Fcallback%3Fstate%3Dsteam_1"
            "&openid.realm=https%3A%2F%2Fsvc.test%2Fapi"
            "&openid.identity=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0%2Fidentifier_select"
            "&openid.claimed_id=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0%2Fidentifier_select");
}
