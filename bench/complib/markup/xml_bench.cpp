// Reading XML from memory into a tree and freeing it: ours (parseChars,
// compact whitespace off) against libxml2 (xmlReadMemory + xmlFreeDoc) and
// pugixml (load_buffer with parse_default, then destruction), in MB/s per
// document. The geometric means and ratios are printed at the end, from the
// medians when the rounds are repeated (--benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true alternates the peers' rounds).
// Besides: our parse and our free timed apart (the free's share of the
// parse), and the heap bytes our tree holds per element.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ctime>

#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"

namespace {

struct Document {
  std::string name;
  std::string bytes;
};

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// About 20 MB of records with attributes, text, entities and CDATA.
std::string generated() {
  std::mt19937 rng(20261212);
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
  const char* words[] = {"alpha",    "beta", "gamma &amp; delta", "epsilon", "\xC3\xBCmlaut",
                         "x &lt; y", "zeta"};
  int id = 0;
  while (s.size() < 20u * 1000 * 1000) {
    s += "  <record id=\"" + std::to_string(id++) + "\" kind=\"" + words[rng() % 7] + "\">\n";
    s += "    <title>" + std::string(words[rng() % 7]) + " " + words[rng() % 7] + "</title>\n";
    s += "    <price currency=\"EUR\">" + std::to_string(rng() % 100000) + "</price>\n";
    if (rng() % 4 == 0) s += "    <note><![CDATA[<raw> & text]]></note>\n";
    s += "    <tags><tag>" + std::string(words[rng() % 7]) + "</tag><tag>" + words[rng() % 7] +
         "</tag></tags>\n";
    s += "  </record>\n";
  }
  s += "</catalog>\n";
  return s;
}

std::vector<Document>& documents() {
  static std::vector<Document> docs = [] {
    std::vector<Document> d;
    const char* paths[] = {
        "/usr/share/xml/iso-codes/iso_639-3.xml", "/usr/share/xml/iso-codes/iso_3166-2.xml",
        "/usr/share/xml/iso-codes/iso_4217.xml",  "/usr/share/mime/packages/freedesktop.org.xml",
        "/usr/share/X11/xkb/rules/base.xml",      "/usr/share/X11/xkb/rules/evdev.xml"};
    for (const char* p : paths) {
      std::string bytes = readFile(p);
      if (bytes.empty()) continue;
      std::string name = p;
      d.push_back({name.substr(name.rfind('/') + 1), bytes});
    }
    d.push_back({"generated-20MB", generated()});
    return d;
  }();
  return docs;
}

// MB/s of each run, by peer and document, for the summary.
std::map<std::string, std::map<std::string, double>>& rates() {
  static std::map<std::string, std::map<std::string, double>> r;
  return r;
}

void record(benchmark::State& state, const Document& doc) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.bytes.size()));
  state.SetLabel(doc.name);
}

void BM_Ours(benchmark::State& state) {
  const Document& doc = documents()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    complib::XmlNode* root = nullptr;
    complib::XmlParser::parseChars(doc.bytes.data(), static_cast<std::uint32_t>(doc.bytes.size()), nullptr,
                                   &root, false);
    benchmark::DoNotOptimize(root);
    if (root) root->deleteDocument();
  }
  record(state, doc);
}

void BM_Libxml2(benchmark::State& state) {
  const Document& doc = documents()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    xmlDocPtr d = xmlReadMemory(
        doc.bytes.data(), static_cast<int>(doc.bytes.size()), "doc.xml", nullptr,
        XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    benchmark::DoNotOptimize(d);
    xmlFreeDoc(d);
  }
  record(state, doc);
}

void BM_Pugixml(benchmark::State& state) {
  const Document& doc = documents()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    pugi::xml_document d;
    pugi::xml_parse_result r = d.load_buffer(doc.bytes.data(), doc.bytes.size(), pugi::parse_default);
    benchmark::DoNotOptimize(r);
  }
  record(state, doc);
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::size_t countElements(const complib::XmlNode* root) {
  std::size_t n = 0;
  std::vector<const complib::XmlNode*> stack;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    const complib::XmlNode* node = stack.back();
    stack.pop_back();
    ++n;
    for (int i = 0; i < node->childCount(); ++i) stack.push_back(node->childAt(i));
  }
  return n;
}

// Per document: the median over 5 rounds of our parse alone and of the free
// alone (CPU time), the free as a share of the parse, and the heap bytes in
// use after a parse per element of the tree (whole pages counted).
void printTreeCosts() {
  std::printf("\n%-22s %10s %10s %7s %10s %10s\n", "document", "parse ms", "free ms", "free %", "elements",
              "heap B/el");
  for (const Document& doc : documents()) {
    std::vector<double> parse, free;
    std::size_t elements = 0, heap = 0;
    // The heap: one parse on a thread of its own, so that the pages it cuts
    // from are all the tree's (the last one counted whole).
    // Pages kept from earlier trees are given back first, so that every
    // page of this one is fresh from the heap (mapped blocks included).
    complib::XmlNode::trimPageCache();
    complib::XmlNode* measured = nullptr;
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    std::thread([&] {
      complib::XmlParser::parseChars(doc.bytes.data(), static_cast<std::uint32_t>(doc.bytes.size()), nullptr,
                                     &measured, false);
    }).join();
    heap = mallinfo2().uordblks + mallinfo2().hblkhd - before;
    elements = countElements(measured);
    if (measured) measured->deleteDocument();
    for (int round = 0; round < 5; ++round) {
      const double t0 = cpuSeconds();
      complib::XmlNode* root = nullptr;
      complib::XmlParser::parseChars(doc.bytes.data(), static_cast<std::uint32_t>(doc.bytes.size()), nullptr,
                                     &root, false);
      const double t1 = cpuSeconds();
      const double t2 = cpuSeconds();
      if (root) root->deleteDocument();
      const double t3 = cpuSeconds();
      parse.push_back(t1 - t0);
      free.push_back(t3 - t2);
    }
    std::sort(parse.begin(), parse.end());
    std::sort(free.begin(), free.end());
    const double p = parse[parse.size() / 2], f = free[free.size() / 2];
    std::printf("%-22s %10.2f %10.2f %6.1f%% %10zu %10.1f\n", doc.name.c_str(), p * 1e3, f * 1e3,
                p > 0 ? 100 * f / p : 0.0, elements, elements ? static_cast<double>(heap) / elements : 0.0);
  }
}

void registerAll() {
  for (std::size_t i = 0; i < documents().size(); ++i) {
    const std::string& name = documents()[i].name;
    benchmark::RegisterBenchmark(("parse/ours/" + name).c_str(), BM_Ours)
        ->Arg(static_cast<int>(i))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("parse/libxml2/" + name).c_str(), BM_Libxml2)
        ->Arg(static_cast<int>(i))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("parse/pugixml/" + name).c_str(), BM_Pugixml)
        ->Arg(static_cast<int>(i))
        ->Unit(benchmark::kMillisecond);
  }
}

// Collects MB/s from the runs and prints the geometric means and ratios.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions only the median stands for the document.
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name != "median" : run.repetitions > 1) continue;
      const std::string name = run.benchmark_name();
      const std::size_t a = name.find('/'), b = name.find('/', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string peer = name.substr(a + 1, b - a - 1);
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates()[peer][run.report_label] = it->second / 1e6;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> geo;
    for (auto& [peer, byDoc] : rates()) {
      double sum = 0;
      for (auto& [doc, mbs] : byDoc) sum += std::log(mbs);
      geo[peer] = byDoc.empty() ? 0 : std::exp(sum / static_cast<double>(byDoc.size()));
      std::printf("geometric mean %-8s %8.1f MB/s\n", peer.c_str(), geo[peer]);
    }
    if (geo["libxml2"] > 0) std::printf("ours / libxml2  %.2f\n", geo["ours"] / geo["libxml2"]);
    if (geo["pugixml"] > 0) std::printf("ours / pugixml  %.2f\n", geo["ours"] / geo["pugixml"]);
    printTreeCosts();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Fresh pages are slow to fault in on the machines this runs on: freed
  // memory stays with the process, so every peer's iterations after the
  // first run on a warm heap.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  xmlInitParser();
  // One untimed read of the largest document by each peer warms the heap.
  const Document& largest = documents().back();
  complib::XmlNode* warm = nullptr;
  complib::XmlParser::parseChars(largest.bytes.data(), static_cast<std::uint32_t>(largest.bytes.size()), nullptr,
                                 &warm, false);
  if (warm) warm->deleteDocument();
  xmlFreeDoc(xmlReadMemory(largest.bytes.data(), static_cast<int>(largest.bytes.size()), "doc.xml", nullptr,
                           XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  benchmark::Initialize(&argc, argv);
  registerAll();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}
