// Interoperability of the Barco Hydra documents with xmllint (Debian libxml2-utils, from
// scripts/install-deps.sh): every kind of document the driver builds is well-formed XML, escapes
// and control characters of labels included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/barco_hydra.h"

namespace barco_hydra_interop_test {

using Hydra = CSerial_UMD_BarcoHydra;

/// xmllint's exit status for `document` (0: well-formed).
int Lint(const std::filesystem::path& folder, const std::string& document, int n)
{
    const std::filesystem::path file = folder / ("document-" + std::to_string(n) + ".xml");
    std::ofstream(file, std::ios::binary) << document;
    int status = -1;
    test_support::RunProgram({"/usr/bin/xmllint", "--noout", file.string()}, status);
    return status;
}

TEST(BarcoHydraInterop, XmllintFindsEveryDocumentWellFormed)
{
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/xmllint")) << "libxml2-utils (scripts/install-deps.sh)";
    std::string pattern = (std::filesystem::temp_directory_path() / "morvantis-hydra-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder(pattern);

    std::vector<std::string> documents = {Hydra::BuildStatusRequest()};
    for (const std::string& text : {std::string(), std::string("Cam 1"), std::string("<&>\"' mixed"),
                                    std::string("tab\tbell\x07" "end"), std::string("]]> -- <!-- x")})
        for (const uint32_t tally : {0u, 0b101u, 0xFFFFFFFFu})
            documents.push_back(Hydra::BuildSource("mod \"1\" & <2>", 127, text, tally));
    int n = 0;
    for (const std::string& document : documents)
        EXPECT_EQ(Lint(folder, document, n++), 0) << document;
    EXPECT_NE(Lint(folder, "<XML><NAME>a\x01</NAME></XML>", n++), 0) << "xmllint refuses a raw control character";

    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace barco_hydra_interop_test
