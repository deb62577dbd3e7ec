#include "platform/unix-console/main.hpp"

#include <string>
#include <vector>

#include "console/main.hpp"

int VaqUnixMain(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(size_t(argc > 0 ? argc : 1));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  TVaqMainBody body(std::move(args));
  return body.Execute();
}
