// Started by the process tests: records what it was given.
//   argdump OUT [args...]
// OUT gets the arguments after OUT, each ended by NUL; OUT.info gets the
// current folder, the value of VESK_PROBE and the open descriptors.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string list;
  DIR* fds = opendir("/proc/self/fd");
  if (fds) {
    const int own = dirfd(fds);
    while (dirent* e = readdir(fds)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      list += std::string(e->d_name) + " ";
    }
    closedir(fds);
  }
  {
    std::ofstream out(argv[1], std::ios::binary);
    for (int i = 2; i < argc; ++i) out << argv[i] << '\0';
  }
  char cwd[PATH_MAX] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  const char* probe = std::getenv("VESK_PROBE");
  std::ofstream info(std::string(argv[1]) + ".info");
  info << "cwd=" << cwd << "\nprobe=" << (probe ? probe : "") << "\nfds=" << list << "\n";
  return 0;
}
