// The host's side of the protocol: the input is everything a viewer sends after its version line, played
// into a host that serves a small picture. Between pieces of input the picture changes as a screen source
// would change it (damage, and now and then a new size), so that updates are built in whatever pixel
// format and encodings the viewer asked for. A key event with the stop keysym makes the owner stop the
// host from inside onInput, as a session that ends on a viewer's input would.
#include "peer_play.h"
#include "rfb/rfb_host.h"

#include <array>

namespace {

// Large enough that a whole picture goes Hextile, and a second, odd size whose last tiles are partial.
constexpr std::array<std::pair<int, int>, 2> kSizes{{{80, 60}, {37, 21}}};

// Flat areas, a two-colour pattern (tiles with subrectangles) and a noisy band (raw tiles).
void paint(vesk::RfbFrameBuffer& picture, int seed) {
    const auto pixels = picture.pixels();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            quint32 rgb = 0x203040;
            if (x < 24 && ((x / 3 + y / 2) % 3 == 0)) rgb = 0xf0f0f0;
            if (y > 40) rgb = quint32(x * 2654435761u ^ y * 40503u ^ seed) & 0xffffff;
            std::uint8_t* p = pixels.data() + (std::size_t(y) * picture.width() + x) * 4;
            p[0] = std::uint8_t(rgb >> 16);
            p[1] = std::uint8_t(rgb >> 8);
            p[2] = std::uint8_t(rgb);
            p[3] = 255;
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vesk::fuzz::ensureLoop();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    auto picture = std::make_shared<RfbFrameBuffer>(kSizes[0].first, kSizes[0].second);
    paint(*picture, 0);
    auto inbox = std::make_shared<RfbInbox>();
    inbox->add(rfbVersion());

    std::optional<RfbHost> host;
    const auto onInput = [&host](const RfbInput& input) {
        if (const auto* key = std::get_if<RfbKey>(&input); key && key->keysym == fuzz::kStopKeysym)
            host->stop();
    };
    const auto say = [](const QString& line) { fuzz::checkShowable(line, "the serving line"); };
    host.emplace(QStringLiteral("fuzz desk"), picture, onInput, say);

    // The screen source's part: every piece some damage, every eighth a new size and a new picture.
    const auto change = [&picture](int piece) {
        if (piece % 8 == 7) {
            const auto [w, h] = kSizes[std::size_t(piece / 8) % kSizes.size()];
            picture->resize(w, h);
            paint(*picture, piece);
        }
        const int w = picture->width(), h = picture->height();
        if (piece % 4 == 0)
            picture->markDirty({0, 0, w, h});
        else
            picture->markDirty({piece * 7 % w, piece * 5 % h, 20, 12});
    };
    const fuzz::Outcome run = fuzz::track(host->serve(nullptr, inbox));
    const QString reason = fuzz::play(*inbox, data, size, run, change);
    fuzz::show(reason, host->framesSent());

    if (reason.isEmpty()) fuzz::fault("the host ended without a reason");
    fuzz::checkShowable(reason, "the end reason");
    if (host->running()) fuzz::fault("the host still counts as running after its end");
    return 0;
}
