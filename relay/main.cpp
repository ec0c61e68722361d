// kestro-relay: the shops' relay between their tills and phones.
//   kestro-relay --config /etc/kestro-relay/relay.json
// Upgrades the database's schema, then serves HTTPS until SIGINT or SIGTERM, sweeping what has
// outstayed its time every `sweep_seconds`.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "relay/config.h"
#include "relay/pg.h"
#include "relay/schema.h"
#include "relay/server.h"
#include "relay/service.h"
#include "relay/tokens.h"

using namespace kestro::relay;

int main(int argc, char** argv) {
  std::string configPath;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      configPath = argv[++i];
    } else {
      std::cerr << "Usage: kestro-relay --config <settings file>\n";
      return 2;
    }
  }
  if (configPath.empty()) {
    std::cerr << "Usage: kestro-relay --config <settings file>\n";
    return 2;
  }
  // The signals are waited for by one thread; every other thread is started with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    const RelayConfig config = readRelayConfig(configPath);
    const AccessTokens tokens(readTokenSecret(config.tokenSecretFile));
    auto tls = relayTlsContext(config.certificateFile, config.keyFile);
    {
      PgConnection conn(config.database);
      const std::size_t step = upgradeSchema(conn);
      std::cerr << "kestro-relay: the database is at schema step " << step << ".\n";
    }
    PgPool pool(config.database, config.databaseConnections);
    RelayService service(pool, tokens, config.clientKey, kestro::base::systemClock(), config.limits);
    RelayServer server(service, relayServerLimits(service, config.workers), tls);
    const unsigned short port = server.bind(config.listen, config.port);
    std::cerr << "kestro-relay: listening on " << config.listen << " port " << port << ".\n";

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread sweeper([&] {
      std::unique_lock lock(mutex);
      while (!wake.wait_for(lock, std::chrono::seconds(config.sweepSeconds), [&] { return stopping; })) {
        lock.unlock();
        try {
          service.sweep();
        } catch (const std::exception& e) {
          std::cerr << "kestro-relay: the sweep failed: " << e.what() << "\n";
        }
        lock.lock();
      }
    });
    std::thread signals([&] {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      wake.notify_all();
      server.stop();
    });
    server.run();
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    sweeper.join();
    // The signal thread still waits when the server ended on its own; wake it to end.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    std::cerr << "kestro-relay: stopped.\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kestro-relay: " << e.what() << "\n";
    return 1;
  }
}
