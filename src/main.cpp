#include <cstdlib>

#include "src/app_main.hpp"
#include "assets/kewo_web_assets.hpp"

int main(int argc, char** argv) {
  kewo::AppMainOptions options;
  options.assets = &kewo_web_assets();
  options.args.assign(argv, argv + argc);
  std::exit(kewo::app_main(std::move(options)));
}
