// The VST3 module-info reader of the install-state probe: a file's bytes in, its "Version" out,
// or "" when there is none that can be used. The version shown on a tile must be text the file
// holds, never something the reader made up or reformatted.

#include "FuzzSupport.h"

#include "core/InstallStateProbe.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    (void) qf_fuzz::enterScratchFolder (argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    const auto version = installer::parseModuleInfoVersion (bytes);

    if (version.isNotEmpty())
    {
        const auto utf8 = version.toStdString();
        QF_FUZZ_CHECK (size <= installer::maxModuleInfoSize);

        // The version is a whole string as the file writes it, between its quotes.
        QF_FUZZ_CHECK (bytes.find ('"' + utf8 + '"') != std::string_view::npos
                       || bytes.find ('\'' + utf8 + '\'') != std::string_view::npos);
    }

    // A copy in a buffer of its own, exactly as long: the same answer, and no read past its end.
    auto copy = std::make_unique<char[]> (size);

    if (size > 0)
        std::memcpy (copy.get(), data, size);

    QF_FUZZ_CHECK (installer::parseModuleInfoVersion ({ copy.get(), size }) == version);
    return 0;
}
