/*
 * Walks the graphics adapters and then the outputs of each one, and turns every output it can read
 * into a DxgiOutput with its modes. enum_dxgi_outputs first collects the adapters and holds their
 * COM references, then enumerates outputs through them, and releases the adapters at the end. For
 * each output it reads the description and the mode list, then passes both to the decoding
 * functions, which make no system calls. One unreadable adapter or output is skipped and the walk
 * goes on.
 */
#include "dxgi.hpp"

#include <orvik_logger/logger.hpp>

#include "windows_text.hpp"

namespace orvik_monitor::windows {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::windows::dxgi";

/// Releases a COM interface when it goes out of scope.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    // Copying is deleted because two owners of one pointer would each call Release on it.
    ComRef& operator=(const ComRef&) = delete;

    // For calls that return an interface through a pointer argument. It releases what is held
    // first, since the callee overwrites the pointer and the old reference would be lost.
    T** out() {
        reset();
        return &p_;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

  private:
    T* p_ = nullptr;
};

// An HRESULT is signed and failures are negative. The cast keeps the bits, so -2005270524 becomes
// 0x887A0004, the form in which such codes are usually read.
std::uint32_t code(HRESULT hr) {
    return static_cast<std::uint32_t>(hr);
}

// Indices are tried up to here: a driver that answers every index with an error other than
// "not found" does not keep the enumeration going for ever.
constexpr UINT kMaxIndex = 64;

// Both lists of the mode query: R8G8B8A8_UNORM with interlaced and scaled modes.
constexpr DXGI_FORMAT kModeFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr UINT kModeFlags = DXGI_ENUM_MODES_INTERLACED | DXGI_ENUM_MODES_SCALING;

/// The output's mode list: first the count, then the entries.
std::expected<std::vector<DXGI_MODE_DESC1>, HRESULT> display_modes(IDXGIOutput* output) {
    // The mode list call used here belongs to IDXGIOutput1, so the output must support that
    // interface; otherwise the query's error is returned and the caller leaves the output out. The
    // extra reference is released on every return.
    ComRef<IDXGIOutput1> output1;
    HRESULT hr =
        output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(output1.out()));
    if (FAILED(hr)) return std::unexpected(hr);
    UINT count = 0;
    // A null buffer asks for the number of modes only.
    hr = output1->GetDisplayModeList1(kModeFormat, kModeFlags, &count, nullptr);
    if (FAILED(hr)) return std::unexpected(hr);
    ORVIK_TRACE(kLogTarget, "Number of monitor modes: {}", count);
    std::vector<DXGI_MODE_DESC1> modes(count);
    if (count > 0) {
        hr = output1->GetDisplayModeList1(kModeFormat, kModeFlags, &count, modes.data());
        if (FAILED(hr)) return std::unexpected(hr);
        // The second call writes back how many entries it filled, so the list is cut to that count
        // and holds no blank modes at its end. An output with no modes skips this step and gives
        // an empty list, which is not an error.
        modes.resize(count);
    }
    return modes;
}

}  // namespace

DxgiOutput output_from_desc(const DXGI_OUTPUT_DESC& desc) {
    DxgiOutput out;
    out.device_name = utf8_from_utf16(desc.DeviceName).value_or("");
    out.desktop_rect = Rect{desc.DesktopCoordinates.left, desc.DesktopCoordinates.top,
                            desc.DesktopCoordinates.right, desc.DesktopCoordinates.bottom};
    // An output that is not part of the desktop is still decoded and kept; this flag is what tells
    // it apart.
    out.attached_to_desktop = desc.AttachedToDesktop != FALSE;
    out.rotation = static_cast<std::uint32_t>(desc.Rotation);
    out.monitor = reinterpret_cast<std::uintptr_t>(desc.Monitor);
    return out;
}

std::vector<OutputMode> modes_from(std::span<const DXGI_MODE_DESC1> modes) {
    std::vector<OutputMode> out;
    out.reserve(modes.size());
    for (const DXGI_MODE_DESC1& m : modes) {
        // The refresh rate stays a fraction, so 60000/1001 is not rounded to 59.94 or 60 here.
        out.push_back(
            OutputMode{m.Width, m.Height, m.RefreshRate.Numerator, m.RefreshRate.Denominator});
    }
    return out;
}

std::expected<std::vector<DxgiOutput>, MonitorError> enum_dxgi_outputs() {
    ORVIK_TRACE(kLogTarget, "enum_dxgi_monitors");
    ComRef<IDXGIFactory1> factory;
    const HRESULT created =
        CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.out()));
    if (FAILED(created)) {
        return std::unexpected(MonitorError::enumeration_failure(
            "Error creating DXGI factory to enumerate adapters: " + code_text(code(created))));
    }

    // Holds a plain pointer with one reference and does not release it itself. Entries can
    // therefore be moved into the vector freely, but the loop at the end of the function has to
    // release each one.
    struct Adapter {
        IDXGIAdapter1* adapter;
        std::string description;
    };
    std::vector<Adapter> adapters;
    ORVIK_DEBUG(kLogTarget, "Searching for valid adapters");
    for (UINT i = 0; i < kMaxIndex; ++i) {
        IDXGIAdapter1* adapter = nullptr;
        const HRESULT found = factory->EnumAdapters1(i, &adapter);
        if (found == DXGI_ERROR_NOT_FOUND) break;
        // Other errors skip just this index; only "not found" marks the end of the list.
        if (FAILED(found) || adapter == nullptr) continue;
        DXGI_ADAPTER_DESC1 desc{};
        const HRESULT hr = adapter->GetDesc1(&desc);
        if (FAILED(hr)) {
            ORVIK_DEBUG(kLogTarget,
                        "Error occurred while obtaining DXGI description for an adapter: {}",
                        code_text(code(hr)));
            // This adapter does not enter the vector, so its reference has to be given back here.
            adapter->Release();
            continue;
        }
        Adapter a{adapter, utf8_from_utf16(desc.Description).value_or("")};
        ORVIK_DEBUG(kLogTarget, "Found DXGI adapter: {}", a.description);
        adapters.push_back(std::move(a));
    }
    ORVIK_DEBUG(kLogTarget, "No more adapters");

    std::vector<DxgiOutput> outputs;
    ORVIK_DEBUG(kLogTarget, "Searching adapters for valid monitors");
    for (std::size_t a = 0; a < adapters.size(); ++a) {
        IDXGIAdapter1* adapter = adapters[a].adapter;
        for (UINT o = 0; o < kMaxIndex; ++o) {
            // Declared inside the loop, so that each round starts empty and each way out of it,
            // continue included, releases the output.
            ComRef<IDXGIOutput> output;
            const HRESULT hr = adapter->EnumOutputs(o, output.out());
            if (hr == DXGI_ERROR_NOT_FOUND) break;
            if (FAILED(hr)) {
                ORVIK_DEBUG(kLogTarget,
                            "An error occurred while obtaining a DXGI adapter monitor: {}",
                            code_text(code(hr)));
                continue;
            }
            DXGI_OUTPUT_DESC desc{};
            const HRESULT described = output->GetDesc(&desc);
            // Starts as the description's result, so a failure of GetDesc and one of display_modes
            // end in the same branch below. When GetDesc succeeds, the next line replaces this
            // value before it is read.
            std::expected<std::vector<DXGI_MODE_DESC1>, HRESULT> modes = std::unexpected(described);
            if (SUCCEEDED(described)) modes = display_modes(output.get());
            output.reset();
            ORVIK_TRACE(kLogTarget, "Balanced release of dxgi_ouput successful");
            if (!modes) {
                ORVIK_WARN(kLogTarget, "MonitorAdapterError");
                ORVIK_DEBUG(kLogTarget,
                            "An error occurred while obtaining a display's description and "
                            "details: {}",
                            code_text(code(modes.error())));
                continue;
            }
            DxgiOutput out = output_from_desc(desc);
            out.adapter = adapters[a].description;
            out.modes = modes_from(*modes);
            // Taken before the push, so kept outputs are numbered 0, 1, 2 without gaps across
            // adapters, while output_index keeps DXGI's own number. If output 0 of the first
            // adapter is skipped, its output 1 gets index 0 and output_index 1.
            out.index = static_cast<std::uint32_t>(outputs.size());
            out.output_index = o;
            ORVIK_DEBUG(kLogTarget, "Found monitor: {},{}", a, o);
            outputs.push_back(std::move(out));
        }
        ORVIK_TRACE(kLogTarget, "Exhausted monitors on adapter {}", a);
    }
    for (Adapter& a : adapters) a.adapter->Release();
    return outputs;
}

}  // namespace orvik_monitor::windows
