// servicebench: Google Benchmark figures for the service program's work at every query, and
// the ratios between them that the performance targets are stated in.
//
//   BM_LogAppend/empty        one ServiceLog::Log at a log that is kept (nearly) empty
//   BM_LogAppend/100MB        one ServiceLog::Log at a log of 100 MB of CR LF lines
//   BM_LogFirstAppend/100MB   the first append of a new ServiceLog at that log (what a service
//                             start pays once: the log has to be looked at whole)
//   BM_LogRewriteWhole/100MB  the append as "read every line, write the file anew" would cost
//                             (a yardstick for the figure above, not the program's code)
//   BM_SettingsReload         the settings load of one query (LoadSettings without the socket
//                             flag, then the copy under the settings lock) from a full file
//   BM_QueryWork              the whole of a standard reply without the socket: reload, expand
//                             the template, log the query line
//
// Every file lives in a fresh temporary directory that is removed at the end. After the
// benchmarks the program prints "RATIO" lines (the target: log append at 100 MB at most 2x its
// cost at an empty log).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "reply/answering.h"
#include "service/service_log.h"
#include "settings/service_settings.h"

namespace fs = std::filesystem;
using namespace tolvanix;

namespace {

constexpr std::int64_t kBigLogBytes = 100LL << 20;
constexpr const char* kQueryText = "Ident query by 127.0.0.1: tolvanix";

fs::path g_dir;  // the temporary program directory, ending up as "<dir>/"

std::string ProgramDirectory() { return g_dir.string() + "/"; }

// A log of about `bytes` bytes of time-stamped CR LF lines, as the service leaves it.
void WriteLog(const fs::path& file, std::int64_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string line = "01.02.2024 10:11:12: Ident query by 127.0.0.1: tolvanix\r\n";
  std::string block;
  while (block.size() < (1u << 20)) block += line;
  for (std::int64_t written = 0; written < bytes; written += static_cast<std::int64_t>(block.size()))
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The settings file as the desktop program saves it, with the service's reply defaults.
void WriteSettings(const fs::path& dir) {
  std::ofstream out(dir / "Tolvanix.ini", std::ios::binary | std::ios::trunc);
  out << "[Tolvanix]\r\n"
         "Minimize to tray=0\r\nOnline on start=0\r\nMinimize on start=0\r\n"
         "Ident from file=0\r\nIdents twice=0\r\nIdent Reply - OS=UNIX\r\n"
         "Ident Reply - Username=tolvanix\r\nIdent from file path=C:\\identreply.txt\r\n"
         "IP=127.0.0.1\r\nPort=113\r\nIPv4=1\r\nIdent Reply Count=0\r\n"
         "Top=335\r\nLeft=170\r\nWidth=468\r\nHeight=234\r\n";
}

fs::path LogPath() { return g_dir / std::string(ServiceLog::kFileName); }

void BM_LogAppend_Empty(benchmark::State& state) {
  WriteLog(LogPath(), 0);
  ServiceLog log(ProgramDirectory());
  std::int64_t n = 0;
  for (auto _ : state) {
    log.Log(kQueryText);
    if (++n % 1024 == 0) {
      // Keep the log near empty: start it again, outside the timing.
      state.PauseTiming();
      WriteLog(LogPath(), 0);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogAppend_Empty)->Name("BM_LogAppend/empty")->MinTime(1.0);

void BM_LogAppend_Big(benchmark::State& state) {
  WriteLog(LogPath(), kBigLogBytes);
  ServiceLog log(ProgramDirectory());
  log.Log(kQueryText);  // the first append of a run looks at the whole file (measured below)
  for (auto _ : state) log.Log(kQueryText);
  state.SetItemsProcessed(state.iterations());
  state.counters["log_MB"] =
      static_cast<double>(fs::file_size(LogPath())) / static_cast<double>(1 << 20);
}
BENCHMARK(BM_LogAppend_Big)->Name("BM_LogAppend/100MB")->MinTime(1.0);

void BM_LogFirstAppend_Big(benchmark::State& state) {
  WriteLog(LogPath(), kBigLogBytes);
  for (auto _ : state) {
    ServiceLog log(ProgramDirectory());
    log.Log(kQueryText);
  }
}
BENCHMARK(BM_LogFirstAppend_Big)
    ->Name("BM_LogFirstAppend/100MB")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// "Read every line, write the file anew", done as plainly as possible (no temporary file, no
// flush to the disk): what each append would cost if it followed the rewrite literally.
void BM_LogRewriteWhole_Big(benchmark::State& state) {
  WriteLog(LogPath(), kBigLogBytes);
  for (auto _ : state) {
    std::string content;
    {
      std::ifstream in(LogPath(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string text = NormalizeLineEnds(content);
    text += "01.02.2024 10:11:12: ";
    text += kQueryText;
    text += "\r\n";
    std::ofstream out(LogPath(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
}
BENCHMARK(BM_LogRewriteWhole_Big)
    ->Name("BM_LogRewriteWhole/100MB")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_SettingsReload(benchmark::State& state) {
  WriteSettings(g_dir);
  ServiceSettings settings(ProgramDirectory());
  for (auto _ : state) {
    settings.LoadSettings();
    AnsweringSettings copy = settings.CurrentReplySettings();
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsReload)->MinTime(1.0);

void BM_QueryWork(benchmark::State& state) {
  WriteSettings(g_dir);
  WriteLog(LogPath(), 0);
  ServiceSettings settings(ProgramDirectory());
  ServiceLog log(ProgramDirectory());
  ServiceQueryHost host(settings, [&log](const std::string& text) { log.Log(text); });
  LastFileReply last;
  IdentQueryPolicy policy(host, last);
  std::size_t sent = 0;
  const IdentQueryPolicy::SendReply send = [&sent](std::string_view os, std::string_view user) {
    sent += os.size() + user.size();
  };
  std::int64_t n = 0;
  for (auto _ : state) {
    policy.IdIdentServer1IdentQuery("127.0.0.1", send);
    if (++n % 1024 == 0) {
      state.PauseTiming();
      WriteLog(LogPath(), 0);
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(sent);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryWork)->MinTime(1.0);

// Keeps each benchmark's time per iteration (ns) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // no colours: the output is read by scripts
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      ns_[run.run_name.function_name] = run.GetAdjustedRealTime() *
                                  benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                  benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  const std::map<std::string, double>& Times() const { return ns_; }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/tolvanix-servicebench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  g_dir = pattern;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(g_dir, ignored);

  const auto& t = reporter.Times();
  auto ratio = [&t](const char* label, const char* a, const char* b, const char* target) {
    auto ia = t.find(a), ib = t.find(b);
    if (ia == t.end() || ib == t.end() || ib->second <= 0) return;
    std::printf("RATIO %-40s %8.2f   (%s / %s)%s%s\n", label, ia->second / ib->second, a, b,
                target[0] ? "   target " : "", target);
  };
  std::printf("\n");
  ratio("log append 100MB / empty", "BM_LogAppend/100MB", "BM_LogAppend/empty", "<= 2");
  ratio("first append of a run 100MB / empty", "BM_LogFirstAppend/100MB",
        "BM_LogAppend/empty", "");
  ratio("rewrite-whole 100MB / append 100MB", "BM_LogRewriteWhole/100MB",
        "BM_LogAppend/100MB", "");
  ratio("settings reload / log append (empty)", "BM_SettingsReload", "BM_LogAppend/empty", "");
  return 0;
}
