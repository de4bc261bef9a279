// No secret outlives its use. The live client runs in a real terminal against the stand-in service,
// over plain HTTP and over HTTPS, and its memory is read from outside (the resident pages of its
// writable mappings, through /proc/<pid>/mem) at the points where a secret's use has ended: after a
// sign-in refused before any request and one the service refused, after sign-in, after each step
// of an account creation, after the service ended a session and refused to resume it while the
// client went on, and at the moment the process exits after Ctrl-Q. The secrets are looked for as
// the stand-in issued them and as the keyring holds them. A secret still in use (the session token
// of the running session, the registration token before the account is created) must be found,
// and at the exit a marker the client keeps to its end (a variable of its environment): that shows
// the reading works.
//
// Each mechanism that wipes has a case that fails without it: the heap's zeroing (every case), the
// terminal input's wipe (the pasted secrets), and the wipe of a thread's stack (the session worker
// encodes the session token into each hello on its own stack; once the service has refused the
// token, that thread has ended and its stack is the only place left where a copy could be).
//
// The password, the e-mail code and the new password are pasted (bracketed paste, as tmux pastes a
// buffer), as from a password manager: each arrives whole in one read of the terminal, and no copy
// may stay in the terminal library's reader or parser. (The keys pressed afterwards are shorter
// than the paste markers, so a read buffer that is not wiped would still hold the whole secret.)
#include <gtest/gtest.h>


#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/process_memory.h"

namespace zelk::e2e {
namespace {

constexpr std::uint16_t kPort = ZELK_E2E_PORT;

constexpr std::uint64_t kAnn = 200001;
constexpr std::uint64_t kBob = 200002;
constexpr std::uint64_t kNewUin = 300001;
constexpr const char* kAnnEmail = "ann@example.org";
// Short enough to live inside a string object (no heap buffer of its own), so that copies on
// stacks and in moved-from strings count too.
constexpr const char* kAnnPassword = "Qv7-ann-pass";
// Refused by the service: sent over the network, never accepted.
constexpr const char* kWrongPassword = "Wr0-not-pass";
constexpr const char* kNewEmail = "new.user@example.org";
constexpr const char* kNewPassword = "Zx9-new-pass";

const std::string kSignInPrompt = "Sign in to the official service or resume a saved UIN.";

// In the client's environment, which it keeps to its end: found at the exit, it shows that the
// memory read there reaches the client's pages.
constexpr const char* kKeptVariable = "ZELK_E2E_KEPT_TO_THE_END";
constexpr const char* kKeptMarker = "kept-to-the-end-5d0c81ae";

// Longer than the 512 bytes a secret input reserves, so that typing it reallocates the input's
// buffer; the pre-check of the sign-in refuses it (more than 256 bytes) without a request.
std::string LongPassword() {
  std::string text;
  for (int i = 0; text.size() < 600; ++i) text += "Lp" + std::to_string(1000 + i) + "-";
  return text.substr(0, 600);
}

struct Transport {
  const char* name;
  const char* client;  // the build of zelk-tui whose origin is the stand-in
  bool tls;
};

void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }

Json World() {
  return {{"accounts",
           {{{"email", kAnnEmail}, {"password", kAnnPassword}, {"uin", kAnn}, {"display_name", "Ann"}}}},
          {"contacts", {{std::to_string(kAnn), {{{"uin", kBob}, {"display_name", "Bob"}, {"presence", 2}}}}}},
          {"profiles", {{std::to_string(kBob), {{"nickname", "Bob"}}}}},
          {"next_uin", kNewUin}};
}

class ClientMemory : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    std::string error;
    dir_ = NewScenarioFolder(error);
    ASSERT_FALSE(dir_.empty()) << error;
    if (!GetParam().tls) {
      ASSERT_TRUE(stand_in_.Start(dir_, World(), kPort, error)) << error;
      return;
    }
    const char* bundle = std::getenv("ZELK_TEST_TRUST_BUNDLE");
    ASSERT_NE(bundle, nullptr) << "run through testing/with-trusted-ca.sh";
    const fs::path authority = dir_ / "authority.pem";
    ASSERT_TRUE(stand_in_.Start(dir_, World(), kPort, error, authority)) << error;
    // The client trusts the stand-in's authority from here on (the bundle is this run's copy).
    std::ofstream(bundle, std::ios::app) << "\n" << ReadFile(authority);
  }

  void TearDown() override { EXPECT_EQ(EndScenario(terminals_, dir_), "") << "sanitizer reports of the clients"; }

  // A new run of the client; the methods below act on the latest.
  Terminal& Launch() {
    terminals_.push_back(
        std::make_unique<Terminal>(GetParam().client, dir_ / ("run-" + std::to_string(terminals_.size() + 1))));
    Terminal& terminal = *terminals_.back();
    // Held at its exit by ptrace, the client cannot be stopped by LeakSanitizer's own ptrace, whose
    // check would then report false leaks; the other scenarios check for leaks.
    terminal.AddAddressSanitizerOption("detect_leaks=0");
    terminal.AddEnvironment(kKeptVariable, kKeptMarker);
    std::string error;
    EXPECT_TRUE(terminal.Launch(error)) << error;
    return terminal;
  }

  // The latest run of the client.
  Terminal& Current() const { return *terminals_.back(); }

  // The places in the client's memory that hold any of the secrets.
  std::vector<std::string> Held(const std::vector<Secret>& secrets) const {
    std::vector<std::string> found;
    std::string error;
    EXPECT_TRUE(FindInMemory(Current().ProgramPid(), secrets, found, error)) << error;
    return found;
  }

  // The last token of this kind the stand-in issued.
  std::string Issued(const std::string& kind) const {
    std::string token;
    for (const Json& issued : stand_in_.Post("/control/tokens").value("tokens", Json::array())) {
      if (issued.value("kind", "") == kind) token = issued.value("token", "");
    }
    EXPECT_EQ(token.size(), 43u) << "the stand-in issued a " << kind << " token";
    return token;
  }

  // Ctrl-Q, with the client held at its exit while its memory is read; then it ends. The marker it
  // keeps to its end must be found there.
  std::vector<std::string> HeldAtExit(const std::vector<Secret>& secrets) {
    std::vector<std::string> found;
    {
      ExitWatch watch(Current().ProgramPid());
      std::string error;
      EXPECT_TRUE(watch.Attached(error)) << error;
      Current().Keys({"C-q"});
      EXPECT_TRUE(watch.AtExit()) << "the client never reached its exit";
      EXPECT_TRUE(FindInMemory(Current().ProgramPid(), secrets, found, error)) << error;
      std::vector<std::string> kept;
      EXPECT_TRUE(FindInMemory(Current().ProgramPid(), {{"the marker", kKeptMarker}}, kept, error)) << error;
      EXPECT_FALSE(kept.empty()) << "the memory read at the exit finds what the client keeps to its end";
    }
    EXPECT_EQ(Current().WaitForExit(), 0) << Current().Screen();
    return found;
  }

  fs::path dir_;
  StandIn stand_in_;
  std::vector<std::unique_ptr<Terminal>> terminals_;
};

using Found = std::vector<std::string>;

TEST_P(ClientMemory, SignInAndQuitLeaveNoPasswordTokenOrKeyBehind) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();

  // A password longer than the input's reserved buffer, refused before any request.
  const std::string long_password = LongPassword();
  terminal.Type(kAnnEmail);
  terminal.Keys({"Down"});
  for (std::size_t at = 0; at < long_password.size(); at += 50) terminal.Type(long_password.substr(at, 50));
  terminal.Keys({"Down", "Enter"});
  ASSERT_TRUE(terminal.Shows("E-mail or password is invalid.")) << terminal.Screen();
  // The buffer the input outgrew held the first 512 bytes (the allocator writes its own links over
  // the first few of a released block); the terminal library reads at most 100 bytes at a time, so
  // 256 bytes from the middle can only come from the client's own copies.
  const Secret long_secret{"the long password", long_password.substr(128, 256)};
  EXPECT_EQ(Held({long_secret}), Found());
  EXPECT_NE(Held({{"the e-mail address in its input", kAnnEmail}}), Found()) << "the memory was read";

  // Back to the password input, which the refused attempt emptied; a wrong password, pasted, which
  // the service refuses.
  terminal.Keys({"Up"});
  terminal.Paste(kWrongPassword);
  terminal.Keys({"Down", "Enter"});
  ASSERT_TRUE(terminal.Shows("The e-mail address or password is wrong.")) << terminal.Screen();
  const Secret wrong_password{"the refused password", kWrongPassword};
  EXPECT_EQ(Held({wrong_password}), Found()) << "the service refused the password";

  // The real password, pasted.
  terminal.Keys({"Up"});
  terminal.Paste(kAnnPassword);
  terminal.Keys({"Down", "Enter"});
  ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();
  ASSERT_TRUE(terminal.Shows("Bob")) << terminal.Screen();

  const Secret password{"the password", kAnnPassword};
  const Secret session_token{"the session token", Issued("session")};
  const Secret history_key{"the history key", KeyringSecret(kHistoryKeySchema, kAnn)};
  ASSERT_EQ(history_key.text.size(), 64u);
  EXPECT_EQ(Held({password, history_key, long_secret, wrong_password}), Found()) << "signed in";
  EXPECT_NE(Held({session_token}), Found()) << "the running session holds its token";

  EXPECT_EQ(HeldAtExit({password, session_token, history_key, long_secret, wrong_password}), Found()) << "at exit";
}

// The service refuses the hello from now on, with a protocol error whose message is `message`.
void RefuseEveryHello(const StandIn& stand_in, const std::string& message) {
  ASSERT_TRUE(stand_in
                  .Post("/control/rule", {{"frame", "client_hello"},
                                          {"what", "protocol_error"},
                                          {"code", "unauthenticated"},
                                          {"message", message},
                                          {"retryable", false},
                                          {"times", 0}})
                  .is_object());
}

TEST_P(ClientMemory, ASessionTheServiceEndedLeavesNoTokenBehindWhileTheClientGoesOn) {
  Terminal& first = Launch();
  ASSERT_TRUE(first.Shows(kSignInPrompt)) << first.Screen();
  first.Type(kAnnEmail);
  first.Keys({"Down"});
  first.Paste(kAnnPassword);
  first.Keys({"Down", "Enter"});
  ASSERT_TRUE(first.Shows(" online ")) << first.Screen();
  const Secret session_token{"the session token", Issued("session")};
  const Secret history_key{"the history key", KeyringSecret(kHistoryKeySchema, kAnn)};
  EXPECT_NE(Held({session_token}), Found()) << "the running session holds its token";

  // The connection drops, and the service refuses the hello that tries again for good, with an
  // error that quotes the token back and is too long to be shown. The client goes on, its session
  // ended. The error passed through the session worker's receive buffer, on the worker's stack;
  // the worker has ended, and its stack's wipe is what leaves no copy there.
  const std::string quoting = "The session token " + session_token.text + " was revoked." + std::string(500, '.');
  ASSERT_NO_FATAL_FAILURE(RefuseEveryHello(stand_in_, quoting));
  ASSERT_TRUE(stand_in_.Post("/control/drop", {{"uin", kAnn}}).is_object());
  ASSERT_TRUE(first.Shows("The server returned an invalid protocol error.")) << first.Screen();
  ASSERT_TRUE(first.ProgramAlive());
  EXPECT_EQ(Held({session_token, history_key}), Found()) << "the session was ended by the service";
  EXPECT_EQ(HeldAtExit({session_token, history_key}), Found()) << "at exit";

  // The token saved in the keyring, resumed in a new run and refused at once.
  ASSERT_EQ(KeyringSecret(kSessionSchema, kAnn), session_token.text);
  Terminal& second = Launch();
  ASSERT_TRUE(second.Shows(kSignInPrompt)) << second.Screen();
  second.Keys({"Down", "Down", "Down", "Down"});
  second.Type(std::to_string(kAnn));
  second.Keys({"Down", "Enter"});  // "Resume saved session"
  ASSERT_TRUE(second.Shows("The server returned an invalid protocol error.")) << second.Screen();
  ASSERT_TRUE(second.ProgramAlive());
  EXPECT_EQ(Held({session_token, history_key}), Found()) << "the resumed session was refused";
  EXPECT_EQ(HeldAtExit({session_token, history_key}), Found()) << "at exit";
}

TEST_P(ClientMemory, AccountCreationAndQuitLeaveNoCodeTokenPasswordOrKeyBehind) {
  Terminal& terminal = Launch();
  ASSERT_TRUE(terminal.Shows(kSignInPrompt)) << terminal.Screen();
  terminal.Type(kNewEmail);
  terminal.Keys({"Down", "Down", "Down", "Enter"});  // "Create a new UIN"
  ASSERT_TRUE(terminal.Shows("Enter a private login e-mail to receive an 8-digit code.")) << terminal.Screen();
  terminal.End();
  terminal.Keys({"Down", "Enter"});  // "Send verification code"
  ASSERT_TRUE(terminal.Shows("Enter the 8-digit code sent to your e-mail.")) << terminal.Screen();
  const Secret verification_token{"the verification token", Issued("verification")};
  EXPECT_NE(Held({verification_token}), Found()) << "the form keeps the token until the code is verified";

  const Secret code{"the e-mail code",
                    stand_in_.Post("/control/email-code", {{"email", kNewEmail}}).value("code", "")};
  ASSERT_EQ(code.text.size(), 8u);
  terminal.Paste(code.text);
  terminal.Keys({"Down", "Enter"});  // "Verify e-mail"
  ASSERT_TRUE(terminal.Shows("Choose an available UIN and create the account.")) << terminal.Screen();
  const Secret registration_token{"the registration token", Issued("registration")};
  EXPECT_EQ(Held({code, verification_token}), Found()) << "e-mail verified";
  EXPECT_NE(Held({registration_token}), Found()) << "the form keeps the token until the account is created";

  ASSERT_TRUE(terminal.Shows(std::to_string(kNewUin))) << terminal.Screen();
  terminal.End();
  terminal.Keys({"Down"});
  terminal.Paste(kNewPassword);
  terminal.Keys({"Down", "Enter"});  // "Create account and sign in"
  ASSERT_TRUE(terminal.Shows(" online ")) << terminal.Screen();

  const Secret password{"the new password", kNewPassword};
  const Secret session_token{"the session token", Issued("session")};
  const Secret history_key{"the history key", KeyringSecret(kHistoryKeySchema, kNewUin)};
  ASSERT_EQ(history_key.text.size(), 64u);
  EXPECT_EQ(Held({password, code, verification_token, registration_token, history_key}), Found())
      << "account created and signed in";
  EXPECT_NE(Held({session_token}), Found()) << "the running session holds its token";

  EXPECT_EQ(HeldAtExit({password, code, verification_token, registration_token, session_token, history_key}),
            Found())
      << "at exit";
}

INSTANTIATE_TEST_SUITE_P(OverHttpAndHttps, ClientMemory,
                         ::testing::Values(Transport{"Http", ZELK_TUI_STAND_IN_EXECUTABLE, false},
                                           Transport{"Https", ZELK_TUI_STAND_IN_TLS_EXECUTABLE, true}),
                         [](const ::testing::TestParamInfo<Transport>& run) { return std::string(run.param.name); });

}  // namespace
}  // namespace zelk::e2e
