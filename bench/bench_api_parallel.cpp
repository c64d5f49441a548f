// 200 concurrent requests to a stand-in server that answers each after 200 ms: run side by side
// they take about one delay, where six connections would take 34 rounds (about 7 s).
#include "services/api/api_client.h"
#include "support/standin_server.h"

#include "widgets_benchmark_main.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

static void BM_TwoHundredSlowRequests(benchmark::State &state)
{
    StandinServerProcess server;
    if (!server.start()) {
        state.SkipWithError("stand-in server did not start");
        return;
    }
    server.addFault({{"path", "/__echo/slow"}, {"delay_ms", 200}, {"times", -1}});
    ApiClientConfig config;
    config.apiBaseUrl = server.baseUrl();
    ApiClient client(config, [] { return QStringLiteral("open"); });
    for (auto _ : state) {
        QList<qk::Future<HttpResponse>> calls;
        for (int i = 0; i < 200; ++i)
            calls.append(client.http->get(QStringLiteral("/__echo/slow")));
        for (const auto &f : calls) {
            if (!waitReady(f, 60000) || f.hasError()) {
                state.SkipWithError("a request failed");
                return;
            }
        }
    }
    state.counters["max_in_flight"] = server.stats()["max_in_flight"].get<double>();
}
BENCHMARK(BM_TwoHundredSlowRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    return runCoreBenchmarks(argc, argv);
}
