// framescout-heard: prints the heard list that framescout --heard keeps.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>

#include "station/heard_file.h"
#include "station/heard_table.h"

namespace {

// The keys are the same four words that the check on --sort accepts. SORTS.at in main throws for a
// word missing here, so a new order has to be added in both places.
const std::map<std::string, HeardSort> SORTS = {{"last", HeardSort::last},
                                                {"count", HeardSort::count},
                                                {"call", HeardSort::call},
                                                {"distance", HeardSort::distance}};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Prints the stations framescout has heard, from the file it keeps with --heard.",
               "framescout-heard"};
  app.set_version_flag("-V,--version", "framescout-heard " FRAMESCOUT_VERSION);
  std::string file;
  std::string sort = "last";
  bool json = false;
  app.add_option("FILE", file, "The heard list file (framescout --heard FILE)")->required();
  app.add_option("-s,--sort", sort,
                 "Order of the stations: last (most recently heard first), count (most frames "
                 "first), call, or distance (nearest first)")
      ->check(CLI::IsMember({"last", "count", "call", "distance"}))
      ->capture_default_str();
  app.add_flag("-j,--json", json, "Print the stations as JSON, in the same form as the file");
  try {
    // CLI11 reports --help and --version by throwing, and both exception types derive from
    // ParseError. Their handlers must therefore stand before the general one, or asking for help
    // would end with status 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "framescout-heard: " << e.what() << "\nRun with --help for more information.\n";
    // A wrong command line gives 2, while an unreadable file or failed output gives 1, so scripts
    // can tell them apart.
    return 2;
  }

  auto records = read_heard_file(file);
  if (!records) {
    std::cerr << "framescout-heard: cannot read " << file << ": " << records.error() << '\n';
    return 1;
  }
  sort_heard(*records, SORTS.at(sort));
  const std::string out = json ? heard_records_json(*records) : heard_table(*records);
  // The text may still sit in the stdio buffer after this call. The flush below turns a failure to
  // write it out, such as on a full disk, into status 1.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
