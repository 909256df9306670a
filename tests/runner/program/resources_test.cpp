// vesk_client.exe's resources as Windows reads them from the built file: the version, the manifest and
// the icon.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// Finds the client executable next to the running test program. It keeps this module's path up to
// and including the last backslash and appends VESK_CLIENT_EXE. The empty wide literal before that
// name makes the concatenated literal wide.
std::wstring programPath() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"" VESK_CLIENT_EXE;
}

class ClientResources : public testing::Test {
protected:
    void SetUp() override {
        // Loading as a data file and image resource maps the client without running any of its
        // code. The handle is then good only for finding resources.
        _module = LoadLibraryExW(programPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(_module, nullptr) << "cannot open " << VESK_CLIENT_EXE;
    }
    void TearDown() override {
        if (_module) FreeLibrary(_module);
    }

    // Returns one resource's raw bytes, or an empty array when no resource has that name and type.
    // The bytes are copied into the QByteArray, so they stay valid after TearDown frees the
    // module.
    QByteArray resource(LPCWSTR name, LPCWSTR type) const {
        HRSRC found = FindResourceW(_module, name, type);
        if (!found) return {};
        const void* bytes = LockResource(LoadResource(_module, found));
        return QByteArray(static_cast<const char*>(bytes), SizeofResource(_module, found));
    }

    HMODULE _module = nullptr;
};

TEST_F(ClientResources, VersionNamesTheProductAndItsBuild) {
    const std::wstring path = programPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query "\" yields the fixed-info block. The signature check confirms the pointer
    // landed on that structure before its version fields are compared.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x0008000Au);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x0008000Au);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    // The string tables are keyed by language and code page as eight hex digits, and the first
    // translation pair picks the table. For example, language 0x0409 with code page 0x04b0 gives
    // "\StringFileInfo\040904b0\".
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, sizeof(Translation));
    wchar_t prefix[64];
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);

    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"FileVersion", L"0.1.8+10"},     {L"ProductVersion", L"0.1.8+10"},
        {L"InternalName", L"vesk_client"}, {L"OriginalFilename", L"vesk_client.exe"},
        {L"ProductName", L"Vesk Duvodaz"}, {L"FileDescription", L"Vesk Duvodaz remote desktop client"},
    };
    for (const auto& [name, expected] : names) {
        wchar_t* value = nullptr;
        const std::wstring query = std::wstring(prefix) + name;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << QString::fromWCharArray(name).toStdString();
        EXPECT_EQ(std::wstring(value), expected);
    }
}

TEST_F(ClientResources, ManifestAsksForTheUsersRightsPerMonitorDpiAndWindows10And11) {
    // Resource name 1 of type 24 (RT_MANIFEST). Elements are matched by local name, whatever
    // namespace prefix the manifest gives them.
    const QByteArray manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_FALSE(manifest.isEmpty());

    QString level, uiAccess, dpiAwareness;
    QStringList systems;
    QXmlStreamReader xml(manifest);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto name = xml.name();
        if (name == u"requestedExecutionLevel") {
            level = xml.attributes().value("level").toString();
            uiAccess = xml.attributes().value("uiAccess").toString();
        } else if (name == u"dpiAwareness") {
            dpiAwareness = xml.readElementText().trimmed();
        } else if (name == u"supportedOS") {
            // Ids are lowercased so the GUID's letter case does not matter. The list must hold
            // exactly one entry.
            systems.append(xml.attributes().value("Id").toString().toLower());
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(level, "asInvoker");
    EXPECT_EQ(uiAccess, "false");
    EXPECT_EQ(dpiAwareness, "PerMonitorV2");
    EXPECT_EQ(systems, QStringList{"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"});
}

#pragma pack(push, 2)
// One entry of a group-icon directory. Packing to 2 bytes keeps it at 14 bytes, as the resource
// stores it, rather than padded to 16.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(ClientResources, IconHasTheMarkInNineSizes) {
    // Type 14 (RT_GROUP_ICON) holds a 6-byte header whose WORD at offset 4 is the entry count,
    // followed by the entries. Nine entries give 6 + 9 × 14 = 132 bytes.
    const QByteArray group = resource(MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));
    ASSERT_GE(group.size(), 6);
    const WORD count = *reinterpret_cast<const WORD*>(group.constData() + 4);
    ASSERT_EQ(group.size(), 6 + count * qsizetype(sizeof(GroupIconEntry)));
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(group.constData() + 6);

    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        // A width byte of 0 stands for 256 pixels, since a byte cannot hold 256.
        const int side = entries[i].width == 0 ? 256 : entries[i].width;
        sizes.push_back(side);
        // Each entry's id names a type 3 (RT_ICON) resource. Here each must hold PNG data as large
        // as the entry states.
        const QByteArray png = resource(MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3));
        const QImage image = QImage::fromData(png, "PNG");
        ASSERT_FALSE(image.isNull()) << side;
        EXPECT_EQ(image.size(), QSize(side, side));
        // The mark fills its square: its centre is not transparent.
        EXPECT_EQ(qAlpha(image.pixel(side / 2, side / 2)), 255) << side;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
}

} // namespace
