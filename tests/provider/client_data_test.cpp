// The features a cluster allows, asked of every healthy HSM of a pool: each
// HSM's answer or failure, and the union or the fixed defaults.

#include "provider/client_data.hpp"

#include "tests/provider/pool_fixture.hpp"

namespace quillon::provider::testing {
namespace {

using core::Feature;
using simulator::ClientDataAnswer;

// Scripts what an HSM replies when asked for its features and builds the log line expected for one
// that fails, so that a test can tell the failures of two HSMs apart by port.
class ClientDataTest : public PoolTest {
 protected:
  void answer(std::size_t index, ClientDataAnswer reply) {
    sim->hsm(index).device().with_state([&](simulator::DeviceState& state) { state.extension.client_data = reply; });
  }
  std::string error_line(std::size_t index, const std::string& text) const {
    return "Get client data error from connection 127.0.0.1:" + std::to_string(port(index)) + ": " + text;
  }
};

TEST_F(ClientDataTest, TheUnionOfTheAnswersWithUnknownNamesKept) {
  insert({info(0), info(1)});
  // One name is known and one is not. The unknown one is not dropped but becomes Feature::Unknown
  // in the set.
  answer(0, {ClientDataAnswer::Mode::Features, {"EcdsaVerify", "Teleport"}, ""});
  answer(1, {ClientDataAnswer::Mode::UnknownMessage, {}, ""});
  // The last two features are in neither scripted list: they are what an HSM that does not know
  // the message counts as allowing.
  const FeatureSet expected = {Feature::EcdsaVerify, Feature::Unknown, Feature::InsertMaskedUserObject,
                               Feature::EcdhWithDigestKdf};
  auto data = runtime.run(ClientData::create(pool));
  EXPECT_EQ(data->allowed_features(), expected);
  // The names in the set's own order.
  EXPECT_EQ(capture.count("Received allowed features: " + debug_features(data->allowed_features())), 1u);
  EXPECT_EQ(capture.count(error_line(0, "")), 0u);
}

TEST_F(ClientDataTest, WhenEveryHsmFailsEachIsLoggedAndTheClusterDefaultStands) {
  insert({info(0), info(1)});
  answer(0, {ClientDataAnswer::Mode::Raw,
             {},
             R"({"request_id":"x","body":{"operation":"GetClientData","result":{"Err":"ConfigFileNotFound"}}})"});
  // Stays armed for both calls below, the direct one and the one through the cluster.
  sim->hsm(1).faults().answer_with_status(171, 187);

  auto throttled = runtime.run(get_client_data(connection_of(1)));
  ASSERT_FALSE(throttled);
  EXPECT_TRUE(throttled.error().retryable());
  const std::string throttled_text = core::CommonDeviceError(core::CommonDeviceError::Throttled).to_string();
  EXPECT_EQ(throttled.error().to_string(), throttled_text);

  // HSM 1 has now been asked twice, yet its error is counted once below: the direct call logs no
  // such line, the cluster call does.
  EXPECT_EQ(runtime.run(get_cluster_client_data(pool)), cluster_default_features());
  EXPECT_EQ(capture.count(error_line(0, "The requested function could not be performed.")), 1u);
  EXPECT_EQ(capture.count(error_line(1, throttled_text)), 1u);
}

TEST_F(ClientDataTest, NoHealthyHsmAsksNothing) {
  insert({info(2)});  // refuses connections
  // Drops whatever inserting the refusing HSM logged, so the empty log below speaks for the call
  // alone.
  capture.clear();
  EXPECT_EQ(runtime.run(get_cluster_client_data(pool)), cluster_default_features());
  EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace quillon::provider::testing
