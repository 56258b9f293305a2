/*
 * Passes the web assets and the full argument list, program path included, to app_main.
 */
#include <cstdlib>

#include "assets/kewo_web_assets.hpp"
#include "src/app_main.hpp"

int main(int argc, char** argv) {
  kewo::AppMainOptions options;
  options.assets = &kewo_web_assets();
  options.args.assign(argv, argv + argc);
  return kewo::app_main(std::move(options));
}
