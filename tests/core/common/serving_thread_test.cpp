// The listening thread every loopback fake of the tests stands on: ready when started, and stoppable
// at any moment without waiting on a server that never listened.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "fake_server.hpp"
#include "test_support.hpp"

using tolm::fakes::ServingThread;

TEST(ServingThread, ListensBeforeStartReturnsAndStopsAtOnceEveryTime) {
  // Stopped right after starting, before a request: the moment when a server that was not yet
  // listening would have ignored the stop and served on. Several rounds give the scheduler its chances.
  for (int round = 0; round < 25; ++round) {
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("up", "text/plain"); });
    ServingThread serving;
    int port = serving.start(server);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(server.is_running()) << "round " << round;
    if (round == 0) {
      httplib::Client client("127.0.0.1", port);
      auto res = client.Get("/");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->body, "up");
    }
    serving.stop();
    EXPECT_FALSE(server.is_running());
    EXPECT_TRUE(serving.ended());
  }
}

TEST(ServingThread, AListenThatEndsWithoutListeningDoesNotHoldTheStarterOrTheStopper) {
  ServingThread serving;
  std::atomic<int> listens{0};
  // Never says it listens: only the end of the listen call may release the starter.
  serving.run([&] { ++listens; }, [] { return false; });
  EXPECT_EQ(listens.load(), 1);
  EXPECT_TRUE(serving.ended());
  serving.wait();
  serving.stop();
  serving.stop();
}

TEST(ServingThread, NothingStartedOrNoAddressToListenOnStopsAndWaitsAtOnce) {
  ServingThread idle;
  idle.wait();
  idle.stop();

  httplib::Server server;
  ServingThread serving;
  // An address of no interface here (TEST-NET-1): binding fails.
  EXPECT_EQ(serving.start(server, {.host = "192.0.2.1"}), -1);
  serving.wait();
  serving.stop();
}

TEST(ServingThread, WaitReturnsOnceAnotherThreadStops) {
  httplib::Server server;
  ServingThread serving;
  ASSERT_GT(serving.start(server), 0);
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    serving.wait();
    waited = true;
  });
  EXPECT_FALSE(waited.load());
  serving.stop();
  waiter.join();
  EXPECT_TRUE(waited.load());
}
