// Screen capture over X11: RandR 1.5 for the monitor list, MIT-SHM for the pixels (the server
// writes straight into memory we share with it), plain GetImage where shared memory is not
// possible (a remote display, a server of another user).

#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/process.h"
#include "platform/screen_capture.h"
#include "platform/xcb_reply.h"

namespace zelvio {
namespace {

// The index is the core protocol's error code, so the order must not change and slot 0 stays empty
// because no error has that code. Code 8 gives BadMatch.
constexpr std::array<std::string_view, 18> kCoreErrorNames = {
    "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
    "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};

// Extension errors carry codes past the end of the table, so they are printed by number alone. A
// refused GetImage (request 73) with code 8 reads "X error 8 (BadMatch) in request 73.0".
std::string x_error_text(const xcb_generic_error_t& error) {
    const std::string_view name =
        error.error_code < kCoreErrorNames.size() ? kCoreErrorNames[error.error_code] : "";
    if (name.empty()) {
        return fmt::format("X error {} in request {}.{}", error.error_code, error.major_code,
                           error.minor_code);
    }
    return fmt::format("X error {} ({}) in request {}.{}", error.error_code, name, error.major_code,
                       error.minor_code);
}

std::string connection_error_text(int code) {
    switch (code) {
        case XCB_CONN_ERROR:
            return "socket, pipe or stream error";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "extension not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "request too long";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "invalid display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "no such screen";
        case XCB_CONN_CLOSED_FDPASSING_FAILED:
            return "file descriptor passing failed";
        default:
            return fmt::format("connection error {}", code);
    }
}

// A failed request either carries an X error or means the connection went away.
Err reply_failure(xcb_connection_t* conn, const XPtr<xcb_generic_error_t>& error) {
    // libxcb gives back neither a reply nor an error when the connection is gone, so an empty
    // `error` here means the connection itself has to be asked.
    if (error) return Err{x_error_text(*error)};
    const int code = xcb_connection_has_error(conn);
    return Err{fmt::format("lost the display connection: {}", connection_error_text(code))};
}

// Byte offsets from 0 to 3 within one pixel as it lies in memory, not bit shifts; capture() copies
// them into each ScreenImage.
struct ChannelBytes {
    uint8_t red, green, blue;
};

// Where R, G and B sit in a 32-bit pixel of the root window, or why we cannot read it.
Result<ChannelBytes> root_channel_bytes(const xcb_setup_t& setup, const xcb_screen_t& screen) {
    // Stays 0 when the server lists no format for the root's depth, which the check for 32 bits
    // below then rejects. Depth and bits per pixel differ: depth 24 is commonly stored in 32 bits.
    uint8_t bits_per_pixel = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(&setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == screen.root_depth) bits_per_pixel = it.data->bits_per_pixel;
    }
    const xcb_visualtype_t* visual = nullptr;
    // Visuals are grouped by depth, so the search is nested; the inner break leaves one group and
    // `!visual` ends the outer loop. The pointer found refers to the connection's setup data and
    // is not freed here.
    for (auto depth = xcb_screen_allowed_depths_iterator(&screen); depth.rem && !visual;
         xcb_depth_next(&depth)) {
        for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen.root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    const auto unsupported = [&] {
        return Err{fmt::format("unsupported pixel format: depth {}, {} bits per pixel",
                               screen.root_depth, bits_per_pixel)};
    };
    // ScreenImage promises 4 bytes a pixel and capture() computes its stride as width * 4, so
    // other pixel sizes must be refused here.
    if (!visual || bits_per_pixel != 32) return unsupported();
    // Turns a channel mask into a byte offset. Mask 0xff0000 matches at shift 16, which is byte 2
    // when the least significant byte comes first and byte 3 - 2 = 1 otherwise. A mask that is not
    // exactly one whole byte, such as a 10-bit channel's 0x3ff00000, gives -1.
    const auto byte_of = [&](uint32_t mask) -> int {
        for (int shift = 0; shift < 32; shift += 8) {
            if (mask == (0xffu << shift)) {
                const int lsb_byte = shift / 8;
                return setup.image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? lsb_byte
                                                                           : 3 - lsb_byte;
            }
        }
        return -1;
    };
    const int r = byte_of(visual->red_mask);
    const int g = byte_of(visual->green_mask);
    const int b = byte_of(visual->blue_mask);
    if (r < 0 || g < 0 || b < 0) return unsupported();
    return ChannelBytes{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

// Xft.dpi / 96 from the resource database text (the root window's RESOURCE_MANAGER); 1 when
// the entry is missing or not a positive number. A later entry wins, as in the database.
float scale_from_resources(std::string_view text) {
    // Walks the text line by line, cutting each line off the front before looking at it, so that
    // `continue` always moves on. "Xft.dpi:\t144" gives 144 / 96 = 1.5.
    float scale = 1.0f;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto trim = [](std::string_view s) {
            const size_t first = s.find_first_not_of(" \t");
            if (first == std::string_view::npos) return std::string_view{};
            return s.substr(first, s.find_last_not_of(" \t") - first + 1);
        };
        if (trim(line.substr(0, colon)) != "Xft.dpi") continue;
        const std::string_view value = trim(line.substr(colon + 1));
        double dpi = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        // The number must fill the whole value: "96dpi" stops the parser early and is refused, as
        // are zero and negative numbers.
        if (ec == std::errc{} && ptr == value.data() + value.size() && dpi > 0) {
            scale = static_cast<float>(dpi) / 96.0f;
        } else {
            // A bad later entry also replaces a good earlier one, so "Xft.dpi: 144" followed by
            // "Xft.dpi: x" ends at 1.
            scale = 1.0f;
        }
    }
    return scale;
}

class XcbScreenCapture final : public ScreenCapture {
  public:
    // Connects and wraps the connection in an object that owns it. Errors here concern the
    // connection only; an unreadable pixel format or missing RandR is reported later, by capture()
    // or monitors().
    static Result<std::unique_ptr<XcbScreenCapture>> open(const std::string& display_name) {
        int screen_number = 0;
        // An empty name is passed as null, which makes libxcb read DISPLAY itself. `screen_number`
        // receives the screen part of the name, 1 for ":0.1".
        xcb_connection_t* conn =
            xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
        // xcb_connect returns an object even when it fails, so failure is read from its error code
        // and the object must still be disconnected.
        if (const int code = xcb_connection_has_error(conn)) {
            xcb_disconnect(conn);
            return Err{fmt::format("cannot connect to display \"{}\": {}", display_name,
                                   connection_error_text(code))};
        }
        return std::unique_ptr<XcbScreenCapture>(
            new XcbScreenCapture(conn, screen_number, display_name));
    }

    ~XcbScreenCapture() override {
        // Has to come before the disconnect, because the detach request is sent over `conn_`.
        release_shared_memory();
        xcb_disconnect(conn_);
    }

    XcbScreenCapture(const XcbScreenCapture&) = delete;
    XcbScreenCapture& operator=(const XcbScreenCapture&) = delete;

    // An xcb connection error is permanent, so once this is true the object can only be replaced,
    // as thread_screen_capture() does.
    bool broken() const { return xcb_connection_has_error(conn_) != 0; }
    const std::string& display_name() const { return display_name_; }

    Result<std::vector<ScreenMonitor>> monitors() override {
        if (!randr_error_.empty()) return Err{randr_error_};
        // Both questions go out before either answer is awaited: one round trip.
        const auto monitors_cookie = xcb_randr_get_monitors(conn_, root_, 1);
        const auto resources_cookie = xcb_get_property(conn_, 0, root_, XCB_ATOM_RESOURCE_MANAGER,
                                                       XCB_ATOM_STRING, 0, kMaxPropertyWords);

        xcb_generic_error_t* raw_error = nullptr;
        XPtr<xcb_randr_get_monitors_reply_t> list(
            xcb_randr_get_monitors_reply(conn_, monitors_cookie, &raw_error));
        XPtr<xcb_generic_error_t> error(raw_error);
        // No error is collected for the property: without it the monitors are still listed, at
        // scale 1.
        XPtr<xcb_get_property_reply_t> resources(
            xcb_get_property_reply(conn_, resources_cookie, nullptr));
        // Checked only after both replies were fetched, so neither is left waiting in libxcb's
        // queue.
        if (!list) return reply_failure(conn_, error);

        float scale = 1.0f;
        // Format 8 means the value is plain bytes, the only layout that can be read as text. A
        // missing property has format 0 and leaves the scale at 1.
        if (resources && resources->format == 8) {
            scale = scale_from_resources(std::string_view(
                static_cast<const char*>(xcb_get_property_value(resources.get())),
                static_cast<size_t>(xcb_get_property_value_length(resources.get()))));
        }

        std::vector<ScreenMonitor> result;
        std::vector<xcb_get_atom_name_cookie_t> name_cookies;
        // `it.data` points into `list`, which must outlive this loop. The name requests are only
        // sent here and answered in the next loop, so several monitors do not cost a round trip
        // each. Both vectors grow together: cookie i belongs to monitor i.
        for (auto it = xcb_randr_get_monitors_monitors_iterator(list.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            ScreenMonitor monitor;
            monitor.area = {it.data->x, it.data->y, it.data->width, it.data->height};
            monitor.scale_factor = scale;
            result.push_back(std::move(monitor));
            name_cookies.push_back(xcb_get_atom_name(conn_, it.data->name));
        }
        for (size_t i = 0; i < result.size(); ++i) {
            XPtr<xcb_get_atom_name_reply_t> name(
                xcb_get_atom_name_reply(conn_, name_cookies[i], nullptr));
            if (!name) continue;
            std::string text(xcb_get_atom_name_name(name.get()),
                             static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
            // A name that is not UTF-8 text counts as unreadable.
            if (decode_utf8_lenient(text) == text) result[i].name = std::move(text);
        }
        return result;
    }

    Result<ScreenImage> capture(const ScreenRect& area) override {
        // The pixel format was judged once in the constructor; if it was unsupported, every
        // capture on this object fails with that reason.
        if (!channels_) return Err{channels_.error()};
        constexpr auto kMaxCoord = std::numeric_limits<int16_t>::max();
        constexpr auto kMinCoord = std::numeric_limits<int16_t>::min();
        // The X requests carry the position as signed and the size as unsigned 16-bit numbers.
        // Without this check the casts below would wrap: x = 40000 would become -25536 and another
        // area would be read.
        if (area.width == 0 || area.height == 0 || area.width > 0xffff || area.height > 0xffff ||
            area.x < kMinCoord || area.x > kMaxCoord || area.y < kMinCoord || area.y > kMaxCoord) {
            return Err{fmt::format("cannot capture the area {}x{}+{}+{}", area.width, area.height,
                                   area.x, area.y)};
        }
        // Widened to size_t before multiplying, since 65535 x 65535 x 4 does not fit in 32 bits. A
        // 1920x1080 area needs 8294400 bytes.
        const size_t bytes = size_t{area.width} * area.height * 4;
        ScreenImage image;
        image.width = area.width;
        image.height = area.height;
        image.stride = size_t{area.width} * 4;
        image.red = channels_->red;
        image.green = channels_->green;
        image.blue = channels_->blue;

        // The shared path comes first. ensure_shared_memory() may replace the segment, which is
        // why an earlier image ends with this call.
        if (shm_possible_ && ensure_shared_memory(bytes)) {
            xcb_generic_error_t* raw_error = nullptr;
            XPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                conn_,
                xcb_shm_get_image(conn_, root_, static_cast<int16_t>(area.x),
                                  static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                                  static_cast<uint16_t>(area.height), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, shm_segment_, 0),
                &raw_error));
            XPtr<xcb_generic_error_t> error(raw_error);
            // The reply holds only the size written; the pixels are already in the segment. A
            // smaller size would leave bytes of an earlier picture in the buffer, so it counts as
            // a refusal.
            if (reply && reply->size >= bytes) {
                image.pixels = shm_address_;
                return image;
            }
            // On a dead connection the plain request could not succeed either, so the reason is
            // reported right away.
            if (broken()) return reply_failure(conn_, error);
            // Shared memory refused this picture; the plain request decides whether the area
            // or shared memory is at fault.
        }

        xcb_generic_error_t* raw_error = nullptr;
        XPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            conn_,
            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(area.x),
                          static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                          static_cast<uint16_t>(area.height), ~0u),
            &raw_error));
        XPtr<xcb_generic_error_t> error(raw_error);
        // Shared memory stays enabled when the plain request fails too: the area may be at fault,
        // and the next capture may use the segment again.
        if (!reply) return reply_failure(conn_, error);
        if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
            return Err{"the server answered a short image"};
        }
        if (shm_possible_) {
            // The plain request worked where shared memory did not: stay with it.
            shm_possible_ = false;
            release_shared_memory();
        }
        // Keeps the reply alive, since `pixels` points inside it, and frees the picture of the
        // previous plain capture.
        plain_image_ = std::move(reply);
        image.pixels = xcb_get_image_data(plain_image_.get());
        return image;
    }

  private:
    // RESOURCE_MANAGER is read up to this many 4-byte units (16 MiB), far above real databases.
    static constexpr uint32_t kMaxPropertyWords = 4u << 20;

    // Takes over an open connection and asks once for what does not change: root window, channel
    // layout and extensions. `channels_` starts as an error only because it needs some value until
    // the body sets it.
    XcbScreenCapture(xcb_connection_t* conn, int screen_number, std::string display_name)
        : conn_(conn), display_name_(std::move(display_name)), channels_(Err{""}) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        auto screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
        root_ = screens.data->root;
        channels_ = root_channel_bytes(*setup, *screens.data);

        const auto* randr = xcb_get_extension_data(conn_, &xcb_randr_id);
        XPtr<xcb_randr_query_version_reply_t> version;
        // `present` must be checked before the first request of an extension: libxcb shuts the
        // whole connection down when asked to send one the server lacks.
        if (randr && randr->present) {
            version.reset(xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5),
                                                        nullptr));
        }
        if (!version || (version->major_version == 1 && version->minor_version < 5)) {
            randr_error_ = "the display server offers no RandR 1.5 monitor list";
        }

        const auto* shm = xcb_get_extension_data(conn_, &xcb_shm_id);
        if (shm && shm->present) {
            XPtr<xcb_shm_query_version_reply_t> shm_version(
                xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr));
            // A version reply shows only that the extension exists. Whether the server can reach
            // our memory is found out by the attach in ensure_shared_memory().
            shm_possible_ = shm_version != nullptr;
        }
    }

    // A segment of at least `bytes` attached on both sides; kept for the next pictures so that
    // its pages are not faulted in again for every frame.
    bool ensure_shared_memory(size_t bytes) {
        // The segment only grows: one made for 1920x1080 also serves 800x600, while a larger area
        // releases it and makes a new one.
        if (shm_address_ && shm_size_ >= bytes) return true;
        release_shared_memory();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            shm_possible_ = false;
            return false;
        }
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            shm_possible_ = false;
            return false;
        }
        const xcb_shm_seg_t segment = xcb_generate_id(conn_);
        // The checked attach waits for the server's answer, so the server is already attached, or
        // has refused, when the segment is marked for removal below.
        XPtr<xcb_generic_error_t> error(
            xcb_request_check(conn_, xcb_shm_attach_checked(conn_, segment, id, 0)));
        // Marked for removal at once: the kernel frees it when both sides have let go, even if
        // this process dies.
        shmctl(id, IPC_RMID, nullptr);
        // xcb_request_check also returns null when the connection breaks, so a null error alone
        // does not prove the attach worked.
        if (error || broken()) {
            shmdt(address);
            shm_possible_ = false;
            return false;
        }
        shm_segment_ = segment;
        shm_address_ = static_cast<uint8_t*>(address);
        shm_size_ = bytes;
        return true;
    }

    // Does nothing without a segment, so it can be called repeatedly. The flush sends the detach
    // now instead of leaving it in the output buffer.
    void release_shared_memory() {
        if (!shm_address_) return;
        xcb_shm_detach(conn_, shm_segment_);
        xcb_flush(conn_);
        shmdt(shm_address_);
        shm_address_ = nullptr;
        shm_size_ = 0;
    }

    xcb_connection_t* conn_;
    std::string display_name_;
    xcb_window_t root_ = 0;
    // Either the layout for every image or the reason why capture() cannot work.
    Result<ChannelBytes> channels_;
    // Empty when the monitor list is available.
    std::string randr_error_;
    // Once it turns from true to false it stays false for this object, so later captures go
    // straight to the plain request.
    bool shm_possible_ = false;
    xcb_shm_seg_t shm_segment_ = 0;
    // Null means that no segment is attached; the segment id and size count only while this is
    // set.
    uint8_t* shm_address_ = nullptr;
    size_t shm_size_ = 0;
    XPtr<xcb_get_image_reply_t> plain_image_;
};

// Unset and empty DISPLAY both become "", so switching between them does not reopen a connection.
std::string display_from_environment() {
    const char* value = std::getenv("DISPLAY");
    return value ? value : "";
}

}  // namespace

Result<std::unique_ptr<ScreenCapture>> open_screen_capture() {
    auto opened = XcbScreenCapture::open(display_from_environment());
    if (!opened) return Err{opened.error()};
    return std::unique_ptr<ScreenCapture>(std::move(*opened));
}

Result<ScreenCapture*> thread_screen_capture() {
    // One connection per thread, closed when the thread ends. The pointer returned below is
    // borrowed: a later call that replaces the connection invalidates it.
    thread_local std::unique_ptr<XcbScreenCapture> current;
    const std::string display = display_from_environment();
    if (current && (current->broken() || current->display_name() != display)) current.reset();
    if (!current) {
        auto opened = XcbScreenCapture::open(display);
        // `current` is still empty here, so the next call tries to connect again.
        if (!opened) return Err{opened.error()};
        current = std::move(*opened);
    }
    return static_cast<ScreenCapture*>(current.get());
}

}  // namespace zelvio
