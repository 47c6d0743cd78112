#include "relay/relay_server.h"
#include "relay/relay_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "support/eventually.h"
#include "support/in_process_relay.h"
#include "support/raw_client.h"
#include "support/relay_calls.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace pellora::relay {
namespace {

using test::RawClient;
using test::statusOf;
using test::tokenOf;
using test::upgradeRequest;

// A relay server on its own thread, on a free loopback port, with a fresh database.
class RelayFixture : public ::testing::Test {
 protected:
  void startRelay(RelayConfig config = {}) {
    relay_.emplace(dir_.path, config);
    port_ = relay_->port;
  }
  // Whether the server comes to hold `n` connections (closing is asynchronous).
  bool eventuallyOpen(std::size_t n) {
    return test::eventually([&] { return relay_->openConnections() == n; });
  }

  std::unique_ptr<RawClient> client() { return std::make_unique<RawClient>("127.0.0.1", port_); }

  std::pair<int, std::string> request(const std::string& text) { return test::request(port_, text); }
  std::pair<std::string, std::string> registerIdentity() { return test::registerAt(port_); }
  std::unique_ptr<RawClient> hostControl(const std::string& id, const std::string& secret) {
    return test::openControl(port_, {id, secret});
  }
  // A registered host's control connection, and a viewer and a host joined through the relay.
  struct Splice {
    std::unique_ptr<RawClient> control, viewer, host;
  };
  Splice joinedPair() {
    auto identity = registerIdentity();
    auto control = test::openControl(port_, identity);
    auto joined = test::join(*control, identity.first, port_, port_);
    return {std::move(control), std::move(joined.viewer), std::move(joined.host)};
  }

  test::TempDir dir_{"relay-test"};
  std::optional<test::InProcessRelay> relay_;
  std::uint16_t port_ = 0;
};

// Wrong secrets are the relay client's process test; a relay under a base path and the unknown id are not.
TEST_F(RelayFixture, RegistrationUnderABasePathAndIdentitiesThatDoNotAuthenticate) {
  startRelay();
  EXPECT_EQ(request("POST /relay/v1/register HTTP/1.1\r\nHost: x\r\n\r\n").first, 200);
  EXPECT_EQ(request("GET /v1/register HTTP/1.1\r\nHost: x\r\n\r\n").first, 405);
  const auto [id, secret] = registerIdentity();
  for (const std::string& headers : {"X-Pellora-Id: 000000000\r\nX-Pellora-Secret: " + secret + "\r\n",
                                     std::string("X-Pellora-Secret: x\r\n")})
    EXPECT_EQ(request(upgradeRequest("/v1/host", headers)), std::make_pair(401, std::string(R"({"error":"auth"})")));
}

// Viewers arriving together: the host hears of each one on a whole line of its own, even when the lines
// leave in one write, and each token joins a different waiting viewer.
TEST_F(RelayFixture, ViewersArrivingTogetherEachReachTheHost) {
  RelayConfig config;
  config.maxConnectionsPerAddress = 200;
  config.connectsPerMinute = 1000;
  config.acceptsPerMinute = 1000;
  startRelay(config);
  auto [id, secret] = registerIdentity();
  auto control = hostControl(id, secret);
  control->send("not json\n{\"t\":\"ping\"}\n");
  EXPECT_EQ(control->readLine(), "{\"t\":\"pong\"}\n") << "a line that is not JSON is skipped";
  constexpr std::size_t kViewers = 48;
  std::vector<std::unique_ptr<RawClient>> viewers;
  for (std::size_t i = 0; i < kViewers; ++i) {
    viewers.push_back(client());
    viewers.back()->send(upgradeRequest("/v1/connect", "X-Pellora-Id: " + id + "\r\n") + std::to_string(i) + "\n");
  }
  std::set<std::string> tokens;
  for (std::size_t i = 0; i < kViewers; ++i) tokens.insert(tokenOf(control->readLine()));
  ASSERT_EQ(tokens.size(), kViewers);
  std::set<std::string> joined;  // the line each viewer sent behind its request
  for (const std::string& token : tokens) {
    auto host = client();
    host->send(upgradeRequest("/v1/accept", "X-Pellora-Token: " + token + "\r\n"));
    ASSERT_EQ(statusOf(host->readHead().value_or("")), 101) << token;
    joined.insert(host->readLine().value_or(""));
  }
  EXPECT_EQ(joined.size(), kViewers);
}

TEST_F(RelayFixture, OneSideLeavingClosesTheOtherAndFreesBoth) {
  startRelay();
  Splice splice = joinedPair();
  auto& [control, viewer, host] = splice;
  ASSERT_TRUE(viewer && host);
  EXPECT_EQ(relay_->openConnections(), 3u);

  host->close();
  EXPECT_EQ(viewer->readToEnd(), "") << "the viewer sees the end of the stream";
  viewer->send("anyone?");  // lands on a closed socket: the relay gives up on both sides
  viewer->send("anyone?");
  EXPECT_TRUE(eventuallyOpen(1u)) << "only the control connection remains";
}

TEST_F(RelayFixture, IdleSplicesAreClosed) {
  RelayConfig config;
  config.spliceIdleTimeout = std::chrono::seconds(1);
  startRelay(config);
  Splice splice = joinedPair();
  auto& [control, viewer, host] = splice;
  ASSERT_TRUE(viewer && host);
  EXPECT_EQ(viewer->readToEnd(), "") << "closed after a second without traffic";
  EXPECT_EQ(host->readToEnd(), "");
  EXPECT_TRUE(eventuallyOpen(1u));
}

TEST_F(RelayFixture, ConnectionCap) {
  RelayConfig config;
  config.maxConnections = 1;
  startRelay(config);
  auto [id, secret] = registerIdentity();
  auto control = hostControl(id, secret);
  EXPECT_EQ(request("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n"),
            std::make_pair(503, std::string(R"({"error":"capacity"})")));
}

TEST_F(RelayFixture, BadHeadsAreRefusedAndSlowOnesCutOff) {
  RelayConfig config;
  config.headerTimeout = std::chrono::seconds(1);
  startRelay(config);
  EXPECT_EQ(request("NOT HTTP AT ALL\r\n\r\n").first, 400);
  EXPECT_EQ(request("GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n").first, 431);
  EXPECT_EQ(request("GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n").second, R"({"error":"not-found"})");
  EXPECT_EQ(request("GET /v1/host HTTP/1.1\r\nHost: x\r\n\r\n").first, 426) << "an upgrade path without Upgrade";

  auto slow = client();
  slow->send("GET /v1/health HTTP/1.1\r\n");  // and nothing more
  EXPECT_EQ(slow->readToEnd(), "");
  EXPECT_TRUE(eventuallyOpen(0u));
}

// Connections from one address beyond its share get 503 at once, so a slow-header flood from there leaves
// room for everyone else even when the flood alone could fill the node.
TEST_F(RelayFixture, OneAddressCannotTakeEverySlot) {
  RelayConfig config;
  config.maxConnections = 40;
  config.maxConnectionsPerAddress = 8;
  startRelay(config);
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 60; ++i) {
    flood.push_back(client());
    flood.back()->send("GET /v1/health HTTP/1.1\r\nHost: x\r\n");  // and never the end of the head
  }
  int refused = 0;
  for (std::size_t i = 8; i < flood.size(); ++i) {  // (the first eight are held: they were accepted first)
    auto head = flood[i]->readHead();
    if (head && statusOf(*head) == 503 && flood[i]->readToEnd() == R"({"error":"capacity"})") ++refused;
  }
  EXPECT_EQ(refused, 52) << "everything beyond the first eight";

  // Meanwhile 127.0.0.2 registers, comes online and is joined with a viewer as usual.
  EXPECT_TRUE(test::hostAndViewerMeet(port_, {"127.0.0.1", "127.0.0.2"}));
  EXPECT_TRUE(eventuallyOpen(8u)) << "the refused connections and the meeting's are gone";
}

// Tokens are drawn from a pool refilled as it runs out: none repeats across refills, each is 32 hex digits.
TEST(RelayTokens, DistinctAcrossPoolRefills) {
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    const std::string token = randomToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_TRUE(seen.insert(token).second) << "repeated: " << token;
  }
}

// Under systemd the key files come as credentials; options still win.
TEST(RelayArguments, KeyFilesFromTheServiceCredentials) {
  test::TempDir credentials("relay-credentials");
  for (const char* name : {"tls-cert", "tls-key", "cluster-key"}) std::ofstream(credentials / name) << name;
  test::ScopedEnv env("CREDENTIALS_DIRECTORY", credentials.path.c_str());
  auto alone = parseArguments({});
  ASSERT_TRUE(alone.config) << alone.message;
  EXPECT_EQ(alone.config->tlsCertificate, credentials / "tls-cert");
  EXPECT_EQ(alone.config->tlsKey, credentials / "tls-key");
  EXPECT_TRUE(alone.config->clusterKeyFile.empty());
  auto node = parseArguments({"--redis", "redis://10.0.0.5", "--advertise", "10.0.0.7:8271", "--tls-key", "/etc/k.pem"});
  ASSERT_TRUE(node.config) << node.message;
  EXPECT_EQ(node.config->clusterKeyFile, credentials / "cluster-key");
  EXPECT_EQ(node.config->tlsKey, "/etc/k.pem");
  std::filesystem::remove(credentials / "cluster-key");
  EXPECT_FALSE(parseArguments({"--redis", "redis://10.0.0.5", "--advertise", "10.0.0.7:8271"}).config);
}

// The options the process tests start relays with are read there (and --help is the relay process test's);
// here what they never pass.
TEST(RelayArguments, OptionsAndMistakes) {
  auto ok = parseArguments({"--listen", "[::1]:9000", "--max-connections-per-address", "4", "--accepts-per-minute", "7"});
  ASSERT_TRUE(ok.config);
  EXPECT_EQ(ok.config->listenHost, "::1");
  EXPECT_EQ(ok.config->maxConnectionsPerAddress, 4u);
  EXPECT_EQ(ok.config->acceptsPerMinute, 7);
  EXPECT_TRUE(parseArguments({"--trusted-proxy", "10.0.0.2", "--proxy-protocol"}).config) << "with its balancer";
  for (auto bad : std::vector<std::vector<std::string>>{
           {"--listen", "nowhere"}, {"--listen"}, {"--frobnicate", "1"}, {"--tls-cert", "a.pem"},
           {"--max-connections", "-1"}, {"--accept-timeout", "soon"}, {"--threads", "0"},
           {"--redis", "redis://127.0.0.1:6379"}, {"--redis", "http://x", "--advertise", "127.0.0.1:1"},
           {"--advertise", "127.0.0.1:9000"}, {"--cluster-peers", "10.0.0.0/8"}, {"--proxy-protocol"},
           {"--trusted-proxy", "10.0.0.0/33"}, {"--host-logins-per-minute", "0"}}) {
    auto r = parseArguments(bad);
    EXPECT_FALSE(r.ok || r.config) << bad[0];
  }
}

// Plain and TLS URLs with a password are the cluster's process test; escapes and mistakes are here.
TEST(RelayArguments, RedisUrls) {
  auto a = parseRedisUrl("redis://relay:pa%3Ass%40w@r.example:6380/3");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, "r.example");
  EXPECT_EQ(a->user, "relay");
  EXPECT_EQ(a->password, "pa:ss@w");
  EXPECT_EQ(a->database, 3);
  EXPECT_EQ(a->describe().find("pa:ss"), std::string::npos) << "descriptions never carry the password";
  EXPECT_EQ(parseRedisUrl("redis://[::1]")->describe(), "redis://[::1]:6379/0");
  for (const char* bad : {"http://x", "redis://", "redis://h:0", "redis://h:70000", "redis://h/x", "redis://h/1?a=b",
                          "redis:h", "redis://h/-1"})
    EXPECT_FALSE(parseRedisUrl(bad)) << bad;
}

// A password file and a CA for a TLS Redis are the cluster's process test; the credential and the mistakes
// are here.
TEST(RelayArguments, RedisPasswordStaysOutOfTheCommandLine) {
  test::TempDir folder("relay-redis-args");
  std::ofstream(folder / "password") << "from-a-file\n";
  std::ofstream(folder / "empty");
  const std::vector<std::string> node{"--advertise", "10.0.0.7:8271", "--cluster-key-file", "/etc/key"};
  auto with = [&node](std::vector<std::string> extra) {
    extra.insert(extra.end(), node.begin(), node.end());
    return parseArguments(extra);
  };
  {
    // The service credential serves when the URL names no password; one in the URL wins over it.
    test::TempDir credentials("relay-credentials");
    std::ofstream(credentials / "redis-password") << "credential";
    test::ScopedEnv env("CREDENTIALS_DIRECTORY", credentials.path.c_str());
    EXPECT_EQ(with({"--redis", "redis://10.0.0.5"}).config->redis->password, "credential");
    EXPECT_EQ(with({"--redis", "redis://:inline@10.0.0.5"}).config->redis->password, "inline");
  }
  for (auto bad : std::vector<std::vector<std::string>>{
           {"--redis", "redis://:secret@10.0.0.5", "--redis-password-file", (folder / "password").string()},
           {"--redis", "redis://10.0.0.5", "--redis-password-file", (folder / "empty").string()},
           {"--redis", "redis://10.0.0.5", "--redis-password-file", (folder / "missing").string()},
           {"--redis", "redis://relay@10.0.0.5"},
           {"--redis", "redis://10.0.0.5", "--redis-ca", "/etc/ca.pem"},
           {"--redis", "redis://:secret@10.0.0.5:0"}}) {
    auto r = with(bad);
    EXPECT_FALSE(r.ok || r.config) << bad[1];
    EXPECT_EQ(r.message.find("secret"), std::string::npos) << "an error never repeats the password";
  }
  EXPECT_FALSE(parseArguments({"--redis-password-file", (folder / "password").string()}).config);
}

}  // namespace
}  // namespace pellora::relay
