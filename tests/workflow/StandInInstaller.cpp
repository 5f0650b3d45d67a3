// A package's installer for the signed-update tests: records that it ran in the file that ORVANE_TEST_INSTALLER_MARK names.
#include <cstdlib>
#include <fstream>

int main()
{
    const char* mark = std::getenv("ORVANE_TEST_INSTALLER_MARK");
    if (!mark || !*mark)
        return 2;
    std::ofstream out(mark, std::ios::binary);
    out << "ran\n";
    return out ? 0 : 1;
}
