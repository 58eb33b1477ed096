// Writes Contents/Resources/moduleinfo.json for a built VST3 module: loads the module, asks its
// factory what it really provides, and prints that in the VST3 module-information format, in
// the style of the SDK's own tool (a comma after the last member of objects and arrays).
//
// usage: corvane_moduleinfo <module.so> <output.json> <module name> <version>

#define INIT_CLASS_IID   // this translation unit owns the interface ids it queries
#include "pluginterfaces/base/ipluginbase.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ModuleEntryFn = bool (*) (void*);
using ModuleExitFn = bool (*)();
using GetFactoryFn = Steinberg::IPluginFactory* (*) ();

// One class as the factory reports it, with the fixed-size SDK fields already turned into strings,
// the id in hex and the sub-categories split.
struct ClassDescription
{
    std::string cid, category, name, vendor, version, sdkVersion;
    std::vector<std::string> subCategories;
    Steinberg::uint32 classFlags = 0;
    Steinberg::int32 cardinality = 0;
};

// When error is non-empty, the other fields may be only partly filled; main checks error before
// using anything else.
struct ModuleDescription
{
    std::string vendor, url, email;
    Steinberg::int32 factoryFlags = 0;
    std::vector<ClassDescription> classes;
    std::string error;
};

// SDK text fields are fixed arrays that need not end in a zero when full, so strnlen stops at
// capacity and the read never runs past the array.
std::string fromFixed (const char* text, std::size_t capacity)
{
    return std::string (text, strnlen (text, capacity));
}

// On Linux a TUID is printed byte by byte, as the SDK's FUID::toString does without COM layout.
std::string cidToString (const Steinberg::TUID cid)
{
    std::string out;
    char hex[3] {};
    for (int i = 0; i < 16; ++i)
    {
        // The cast through unsigned char keeps a byte such as 0xAB from sign-extending to
        // FFFFFFAB. Each of the 16 bytes gives two digits, 32 in all.
        std::snprintf (hex, sizeof (hex), "%02X", static_cast<unsigned> (static_cast<unsigned char> (cid[i])));
        out += hex;
    }
    return out;
}

std::vector<std::string> splitCategories (const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty text gives no parts. Otherwise each '|' ends a part and empty parts are dropped, so
    // "A||B|" gives A and B.
    while (start <= text.size() && ! text.empty())
    {
        const auto bar = text.find ('|', start);
        const auto part = text.substr (start, bar == std::string::npos ? std::string::npos : bar - start);
        if (! part.empty())
            parts.push_back (part);
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return parts;
}

//==============================================================================
ModuleDescription describeModule (const std::string& path)
{
    ModuleDescription result;

    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here with the
    // loader's message instead of later.
    void* handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        result.error = std::string ("cannot load module: ") + dlerror();
        return result;
    }

    auto entry = reinterpret_cast<ModuleEntryFn> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExitFn> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryFn> (dlsym (handle, "GetPluginFactory"));

    // ModuleEntry is called only when all three exports exist.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
        result.error = "module lacks ModuleEntry, ModuleExit or GetPluginFactory";
    else if (! entry (handle))
        result.error = "ModuleEntry failed";

    // On these failures ModuleEntry did not succeed, so the module is unloaded without calling
    // ModuleExit.
    if (! result.error.empty())
    {
        dlclose (handle);
        return result;
    }

    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo info {};
        factory->getFactoryInfo (&info);
        result.vendor = fromFixed (info.vendor, sizeof (info.vendor));
        result.url = fromFixed (info.url, sizeof (info.url));
        result.email = fromFixed (info.email, sizeof (info.email));
        result.factoryFlags = info.flags;

        Steinberg::IPluginFactory2* factory2 = nullptr;
        // A successful queryInterface adds a reference, which is released below once the classes
        // are read.
        if (factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)) == Steinberg::kResultOk
            && factory2 != nullptr)
        {
            // Classes whose info cannot be read are skipped rather than failing the run, so main
            // sees only the ones that were read.
            for (Steinberg::int32 i = 0; i < factory2->countClasses(); ++i)
            {
                Steinberg::PClassInfo2 ci {};
                if (factory2->getClassInfo2 (i, &ci) != Steinberg::kResultOk)
                    continue;

                ClassDescription c;
                c.cid = cidToString (ci.cid);
                c.category = fromFixed (ci.category, sizeof (ci.category));
                c.name = fromFixed (ci.name, sizeof (ci.name));
                c.vendor = fromFixed (ci.vendor, sizeof (ci.vendor));
                c.version = fromFixed (ci.version, sizeof (ci.version));
                c.sdkVersion = fromFixed (ci.sdkVersion, sizeof (ci.sdkVersion));
                c.subCategories = splitCategories (fromFixed (ci.subCategories, sizeof (ci.subCategories)));
                c.classFlags = ci.classFlags;
                c.cardinality = ci.cardinality;
                result.classes.push_back (c);
            }
            factory2->release();
        }
        else
        {
            // The error is recorded, but control falls through, so the factory is still released
            // and the module is still exited and closed.
            result.error = "factory does not provide IPluginFactory2";
        }

        factory->release();
    }
    else
    {
        result.error = "GetPluginFactory returned null";
    }

    // Reached whenever ModuleEntry succeeded, whatever the factory returned, so each successful
    // entry is paired with one exit before unloading.
    exit();
    dlclose (handle);
    return result;
}

//==============================================================================
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text)
    {
        switch (ch)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char> (ch) < 0x20)
                {
                    char escaped[8] {};
                    std::snprintf (escaped, sizeof (escaped), "\\u%04x", static_cast<unsigned> (ch));
                    out += escaped;
                }
                else
                {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

const char* boolText (bool value)
{
    return value ? "true" : "false";
}

std::string toJson (const ModuleDescription& module, const std::string& name, const std::string& version)
{
    // Compatibility and Snapshots are always written empty, and each factory flag bit is shown as
    // its own true or false.
    std::ostringstream json;
    json << "{\n";
    json << "  \"Name\": " << quoted (name) << ",\n";
    json << "  \"Version\": " << quoted (version) << ",\n";
    json << "  \"Factory Info\": {\n";
    json << "    \"Vendor\": " << quoted (module.vendor) << ",\n";
    json << "    \"URL\": " << quoted (module.url) << ",\n";
    json << "    \"E-Mail\": " << quoted (module.email) << ",\n";
    json << "    \"Flags\": {\n";
    json << "      \"Unicode\": " << boolText ((module.factoryFlags & Steinberg::PFactoryInfo::kUnicode) != 0) << ",\n";
    json << "      \"Classes Discardable\": " << boolText ((module.factoryFlags & Steinberg::PFactoryInfo::kClassesDiscardable) != 0) << ",\n";
    json << "      \"Component Non Discardable\": " << boolText ((module.factoryFlags & Steinberg::PFactoryInfo::kComponentNonDiscardable) != 0) << ",\n";
    json << "    },\n";
    json << "  },\n";
    json << "  \"Compatibility\": [\n";
    json << "  ],\n";
    json << "  \"Classes\": [\n";
    for (const auto& c : module.classes)
    {
        json << "    {\n";
        json << "      \"CID\": " << quoted (c.cid) << ",\n";
        json << "      \"Category\": " << quoted (c.category) << ",\n";
        json << "      \"Name\": " << quoted (c.name) << ",\n";
        json << "      \"Vendor\": " << quoted (c.vendor) << ",\n";
        json << "      \"Version\": " << quoted (c.version) << ",\n";
        json << "      \"SDKVersion\": " << quoted (c.sdkVersion) << ",\n";
        json << "      \"Sub Categories\": [\n";
        for (const auto& sub : c.subCategories)
            json << "        " << quoted (sub) << ",\n";
        json << "      ],\n";
        // Class Flags and Cardinality are written as plain unquoted numbers.
        json << "      \"Class Flags\": " << c.classFlags << ",\n";
        json << "      \"Cardinality\": " << c.cardinality << ",\n";
        json << "      \"Snapshots\": [\n";
        json << "      ],\n";
        json << "    },\n";
    }
    json << "  ],\n";
    json << "}\n";
    return json.str();
}
}   // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // Exit code 2 marks wrong usage, and every other failure returns 1.
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: %s <module.so> <output.json> <module name> <version>\n", argv[0]);
        return 2;
    }

    const std::string modulePath = argv[1], outputPath = argv[2], name = argv[3], version = argv[4];
    const auto module = describeModule (modulePath);

    if (! module.error.empty())
    {
        std::fprintf (stderr, "%s: %s\n", modulePath.c_str(), module.error.c_str());
        return 1;
    }

    // A module with no classes, or with one whose version differs from the product's, would make
    // the installed-version check lie, so refuse to describe it.
    if (module.classes.empty())
    {
        std::fprintf (stderr, "%s: the factory reports no classes\n", modulePath.c_str());
        return 1;
    }
    // Versions are compared as exact strings, so "1.0" and "1.0.0" differ.
    for (const auto& c : module.classes)
    {
        if (c.version != version)
        {
            std::fprintf (stderr, "%s: class %s reports version %s, expected %s\n",
                          modulePath.c_str(), c.name.c_str(), c.version.c_str(), version.c_str());
            return 1;
        }
    }

    // Binary mode keeps the newlines as written, and trunc replaces any older file.
    std::ofstream out (outputPath, std::ios::binary | std::ios::trunc);
    out << toJson (module, name, version);
    out.close();
    // Checked after close, so a failure while the buffered text is flushed is caught too.
    if (! out)
    {
        std::fprintf (stderr, "cannot write %s\n", outputPath.c_str());
        return 1;
    }
    return 0;
}
