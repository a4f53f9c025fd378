// bench_run: runs every benchmark program beside its anchor and prints one
// table of ratios. `make bench` builds the programs and runs this.
//
// How a benchmark program reports (every program under bench/ follows it):
// - It is a Google Benchmark program; bench_run starts it with
//   --benchmark_format=json and reads the JSON on its standard output.
// - One pair is one run (one repetition) that carries the two counters
//   "project" and "anchor": the project's figure and its anchor's, measured
//   back to back within that run so that both see the same load, in the
//   same unit, lower is better. Repetitions give the pairs; the ratio of a
//   pair is project / anchor.
// - The run's name is the figure's name; its label is the anchor's name and
//   the unit, separated by "; " ("QTableWidget; ms").
// - Runs without the two counters (and the aggregates of repetitions) are
//   not part of the table; a program may report other counters beside them.
//
// The table shows, per figure, the median of the project's and the anchor's
// values, and the ratio's min / median / max over the pairs. Nothing here
// fails on a ratio: these machines are shared and the figures are noisy.
//
// usage: bench_run BUILD_DIR [FILTER]  (FILTER: only figures whose program
// or name contains it). Jobs that need an X display run only when DISPLAY
// is set (make bench starts one with xvfb-run).

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Job {
  QString program;  // under BUILD_DIR/bench
  QStringList args;
  QString platform;  // "offscreen", "xcb" (needs DISPLAY) or "" (no Qt)
  QString suffix;    // appended to the figure names, e.g. " (Xvfb)"
};

// Every program with pairs, in the order the table lists them.
const std::vector<Job>& Jobs() {
  static const std::vector<Job> jobs = {
      {"startup_bench", {}, "xcb", " (Xvfb)"},
      {"mapedit_bench", {}, "offscreen", " (offscreen)"},
      {"mapedit_bench", {}, "xcb", " (Xvfb)"},
      {"hex_bench", {}, "", ""},
      {"program_bench", {}, "", ""},
      {"main_window_bench", {}, "offscreen", ""},
      {"memo_bench", {}, "offscreen", ""},
      {"memo_display_bench", {"--benchmark_filter=MemoLoad"}, "offscreen", ""},
  };
  return jobs;
}

struct Figure {
  QString name;
  QString anchor;
  QString unit;
  std::vector<double> project, anchorValues, ratios;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString Num(double v) {
  const double a = v < 0 ? -v : v;
  const int decimals = a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3;
  return QString::number(v, 'f', decimals);
}

// Reads the pairs of one program's JSON into figures (in first-seen order).
void ReadPairs(const QByteArray& json, const QString& suffix, std::vector<Figure>& figures) {
  const QJsonArray runs = QJsonDocument::fromJson(json).object().value("benchmarks").toArray();
  for (const auto& r : runs) {
    const QJsonObject run = r.toObject();
    if (run.value("run_type").toString() == "aggregate") continue;
    if (!run.contains("project") || !run.contains("anchor")) continue;
    QString name = run.value("run_name").toString();
    if (name.isEmpty()) name = run.value("name").toString();
    // Without the run's settings ("iterations:1", "repeats:20", "real_time").
    QStringList parts = name.split('/');
    parts.removeIf([](const QString& part) {
      return part.contains(':') || part == "real_time" || part == "manual_time";
    });
    name = parts.join('/') + suffix;
    const QStringList label = run.value("label").toString().split("; ");
    auto it = std::find_if(figures.begin(), figures.end(),
                           [&](const Figure& f) { return f.name == name; });
    if (it == figures.end()) {
      figures.push_back({name, label.value(0), label.value(1), {}, {}, {}});
      it = figures.end() - 1;
    }
    const double p = run.value("project").toDouble();
    const double a = run.value("anchor").toDouble();
    it->project.push_back(p);
    it->anchorValues.push_back(a);
    it->ratios.push_back(a != 0 ? p / a : 0);
  }
}

void PrintTable(const std::vector<Figure>& figures, const QStringList& failed) {
  std::vector<QStringList> rows;
  rows.push_back({"figure", "project", "anchor", "ratio min / median / max", "pairs"});
  for (const Figure& f : figures) {
    const auto mm = std::minmax_element(f.ratios.begin(), f.ratios.end());
    rows.push_back({f.name, Num(Median(f.project)) + " " + f.unit,
                    f.anchor + " " + Num(Median(f.anchorValues)) + " " + f.unit,
                    Num(*mm.first) + " / " + Num(Median(f.ratios)) + " / " + Num(*mm.second),
                    QString::number(f.ratios.size())});
  }
  std::vector<qsizetype> width(rows.front().size(), 0);
  for (const auto& row : rows)
    for (qsizetype c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QString line;
    for (qsizetype c = 0; c < rows[i].size(); ++c)
      line += rows[i][c].leftJustified(width[c]) + (c + 1 < rows[i].size() ? " | " : "");
    std::printf("%s\n", qPrintable(line.trimmed()));
    if (i == 0) {
      QString rule;
      for (qsizetype c = 0; c < rows[i].size(); ++c)
        rule += QString(width[c], '-') + (c + 1 < rows[i].size() ? "-|-" : "");
      std::printf("%s\n", qPrintable(rule));
    }
  }
  for (const QString& f : failed) std::printf("not measured: %s\n", qPrintable(f));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: bench_run BUILD_DIR [FILTER]\n");
    return 2;
  }
  const QString buildDir = args[1];
  const QString filter = args.value(2);
  const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY");

  std::vector<Figure> figures;
  QStringList failed;
  for (const Job& job : Jobs()) {
    if (!filter.isEmpty() && !job.program.contains(filter) && !job.suffix.contains(filter))
      continue;
    const QString what = job.program + job.suffix;
    if (job.platform == "xcb" && !haveDisplay) {
      failed << what + ": no X display (run under xvfb-run)";
      continue;
    }
    std::fprintf(stderr, "== %s\n", qPrintable(what));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!job.platform.isEmpty()) env.insert("QT_QPA_PLATFORM", job.platform);
    env.insert("RUZ_BUILD_DIR", buildDir);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(buildDir + "/bench/" + job.program, QStringList(job.args) << "--benchmark_format=json");
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      failed << what + ": " +
                    (p.error() == QProcess::FailedToStart ? "cannot be started"
                                                          : "did not finish cleanly");
      continue;
    }
    ReadPairs(p.readAllStandardOutput(), job.suffix, figures);
  }
  PrintTable(figures, failed);
  return 0;
}
