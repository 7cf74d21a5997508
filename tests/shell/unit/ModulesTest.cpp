// The heavy-library modules open on first use, from beside the program.
#include "InstallDirs.h"
#include "platform/core/Modules.h"
#include "shell/modules/ocr/OcrModule.h"
#include "shell/modules/pdf/PdfModule.h"
#include "shell/modules/video/VideoModule.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

// Each result is asserted before it is dereferenced, since a failed load holds an error text in
// place of the module. The function pointers are checked as well, because a library can open and
// still hand over an unfilled table.
TEST(Modules, TheDecoderModulesOpen) {
    const auto ocr = module<OcrModule>();
    ASSERT_TRUE(ocr) << ocr.error().toStdString();
    EXPECT_NE((*ocr)->recognizeText, nullptr);
    const auto pdf = module<PdfModule>();
    ASSERT_TRUE(pdf) << pdf.error().toStdString();
    EXPECT_NE((*pdf)->firstPage, nullptr);
    const auto video = module<VideoModule>();
    ASSERT_TRUE(video) << video.error().toStdString();
    EXPECT_NE((*video)->firstFrame, nullptr);
    EXPECT_NE((*video)->openClip, nullptr);
}

TEST(Modules, AMissingOrMismatchedModuleIsASentence) {
    const auto missing = Modules::load("no-such", 1, 8);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().contains(QStringLiteral("pelmar-no-such.so was not found"))) << missing.error().toStdString();

    // The size is the right one, so the version number is the sole mismatch and the message has to
    // be about it.
    const auto stale = Modules::load(PdfModule::name, PdfModule::version + 1, sizeof(PdfModule));
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().contains(QStringLiteral("built for another version"))) << stale.error().toStdString();
    // A caller of the right version is not refused after that.
    EXPECT_TRUE(Modules::load(PdfModule::name, PdfModule::version, sizeof(PdfModule)));
}

TEST(Modules, AnInstalledProgramLooksInItsPrefixesModuleFolder) {
    namespace fs = std::filesystem;
    const fs::path program = "/opt/somewhere/bin/pelmar";
    // The order is part of the contract: the program's own folder, then the module folder under
    // the prefix, found by going up from bin, and last the folders the caller passes in.
    const std::vector<fs::path> list = Modules::searchList(program, {"/tree/build"});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], fs::path("/opt/somewhere/bin"));
    // The library folder the build was configured with: "lib", or Debian's
    // multiarch "lib/x86_64-linux-gnu" under /usr.
    EXPECT_EQ(list[1], fs::path("/opt/somewhere") / kInstallLibDir / "pelmar");
    EXPECT_TRUE(std::string(kInstallLibDir).starts_with("lib")) << kInstallLibDir;
    EXPECT_EQ(list[2], fs::path("/tree/build"));
    // An empty program path gives no folder and no prefix to derive, so just the caller's folder
    // is left.
    EXPECT_EQ(Modules::searchList({}, {"/tree/build"}), std::vector<fs::path>{"/tree/build"});
}

}  // namespace
}  // namespace pelmar
