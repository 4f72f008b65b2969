// WMI through COM: the locator, the connection to ROOT\CIMV2 and its queries, read row by row
// into neutral values; and the registry key of the operating system's names.

#include <wbemidl.h>

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "sources.hpp"

namespace orvik_sysinfo::os::windows_os {
namespace {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(const wchar_t* text, std::size_t length) {
    std::u16string units(length, u'\0');
    for (std::size_t i = 0; i < length; ++i) units[i] = static_cast<char16_t>(text[i]);
    return utf8_from_utf16(units);
}

// An interface pointer that is released with its owner.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    T** out() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

  private:
    T* p_ = nullptr;
};

class Bstr {
  public:
    explicit Bstr(std::string_view text) : b_(::SysAllocString(wide(text).c_str())) {}
    ~Bstr() { ::SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return b_; }

  private:
    BSTR b_;
};

// COM for the calling thread, released with the connection.
class ComScope {
  public:
    ComScope() = default;
    ~ComScope() {
        if (initialised_) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    HRESULT initialise() {
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A thread that already runs a single-threaded apartment (a window's thread) keeps it;
        // WMI answers there too, and only the apartment's owner may end it.
        if (hr == RPC_E_CHANGED_MODE) return S_OK;
        if (FAILED(hr)) return hr;
        initialised_ = true;  // S_OK, or S_FALSE when it was already initialised: both counted
        return hr;
    }

  private:
    bool initialised_ = false;
};

// Calls through the service (a proxy of the WMI service on Windows) identify the caller and
// let WMI act on its behalf, without setting the security of the whole process. An object that
// is not a proxy (an in-process provider) needs no such setting.
HRESULT allow_impersonation(IUnknown* proxy) {
    const HRESULT hr = ::CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE,
                                           nullptr, EOAC_NONE);
    return hr == E_NOINTERFACE ? S_OK : hr;
}

class ComWmiConnection final : public WmiConnection {
  public:
    HRESULT open() {
        if (const HRESULT hr = com_.initialise(); FAILED(hr)) return hr;
        HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWbemLocator, reinterpret_cast<void**>(locator_.out()));
        if (FAILED(hr)) return hr;
        const Bstr name("ROOT\\CIMV2");
        hr = locator_->ConnectServer(name.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     services_.out());
        if (FAILED(hr)) return hr;
        return allow_impersonation(services_.get());
    }

    std::expected<std::vector<WmiRow>, std::string> query(const WmiQuery& query) override {
        const Bstr language("WQL");
        const Bstr text(query.text);
        ComPtr<IEnumWbemClassObject> rows;
        // Forward only and semi-synchronous: rows are read as they come and not kept by WMI.
        HRESULT hr = services_->ExecQuery(language.get(), text.get(),
                                          WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                          nullptr, rows.out());
        if (FAILED(hr)) return std::unexpected(wmi_error_text(hr));
        if (hr = allow_impersonation(rows.get()); FAILED(hr))
            return std::unexpected(wmi_error_text(hr));

        std::vector<WmiRow> out;
        for (;;) {
            ComPtr<IWbemClassObject> object;
            ULONG returned = 0;
            // An error in the query itself (an unknown class or column) comes here.
            hr = rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.out(), &returned);
            if (FAILED(hr)) return std::unexpected(wmi_error_text(hr));
            if (returned == 0) break;
            WmiRow row;
            for (const std::string_view column : query.columns) {
                VARIANT value;
                ::VariantInit(&value);
                hr = object->Get(wide(column).c_str(), 0, &value, nullptr, nullptr);
                if (FAILED(hr)) return std::unexpected(wmi_error_text(hr));
                row.emplace(std::string(column), wmi_value(value));
                ::VariantClear(&value);
            }
            out.push_back(std::move(row));
        }
        return out;
    }

  private:
    // Released in reverse order: the service, the locator, then COM.
    ComScope com_;
    ComPtr<IWbemLocator> locator_;
    ComPtr<IWbemServices> services_;
};

class SystemSources final : public WindowsSources {
  public:
    std::expected<std::unique_ptr<WmiConnection>, std::string> connect_wmi() override {
        auto connection = std::make_unique<ComWmiConnection>();
        if (const HRESULT hr = connection->open(); FAILED(hr))
            return std::unexpected(wmi_error_text(hr));
        return connection;
    }

    std::optional<RegistryValue> current_version_value(std::string_view name) override {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(kCurrentVersionKey).c_str(), 0, KEY_READ,
                            &key) != ERROR_SUCCESS)
            return std::nullopt;
        const std::wstring value_name = wide(name);
        RegistryValue value;
        LSTATUS status = ERROR_MORE_DATA;
        // The value may grow between asking for its size and reading it.
        for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
            DWORD type = 0;
            DWORD size = 0;
            status = ::RegQueryValueExW(key, value_name.c_str(), nullptr, &type, nullptr, &size);
            if (status != ERROR_SUCCESS) break;
            value.data.resize(size);
            status = ::RegQueryValueExW(key, value_name.c_str(), nullptr, &type, value.data.data(),
                                        &size);
            value.type = type;
            value.data.resize(size);
        }
        ::RegCloseKey(key);
        if (status != ERROR_SUCCESS) return std::nullopt;
        return value;
    }
};

struct WbemName {
    HRESULT code;
    const char* name;
};
// The instrumentation's own codes, which the system's message table does not know.
constexpr std::array<WbemName, 14> kWbemNames{{
    {static_cast<HRESULT>(WBEM_E_FAILED), "WBEM_E_FAILED"},
    {static_cast<HRESULT>(WBEM_E_NOT_FOUND), "WBEM_E_NOT_FOUND"},
    {static_cast<HRESULT>(WBEM_E_ACCESS_DENIED), "WBEM_E_ACCESS_DENIED"},
    {static_cast<HRESULT>(WBEM_E_PROVIDER_FAILURE), "WBEM_E_PROVIDER_FAILURE"},
    {static_cast<HRESULT>(WBEM_E_TYPE_MISMATCH), "WBEM_E_TYPE_MISMATCH"},
    {static_cast<HRESULT>(WBEM_E_OUT_OF_MEMORY), "WBEM_E_OUT_OF_MEMORY"},
    {static_cast<HRESULT>(WBEM_E_INVALID_PARAMETER), "WBEM_E_INVALID_PARAMETER"},
    {static_cast<HRESULT>(WBEM_E_NOT_SUPPORTED), "WBEM_E_NOT_SUPPORTED"},
    {static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE), "WBEM_E_INVALID_NAMESPACE"},
    {static_cast<HRESULT>(WBEM_E_INVALID_CLASS), "WBEM_E_INVALID_CLASS"},
    {static_cast<HRESULT>(WBEM_E_TRANSPORT_FAILURE), "WBEM_E_TRANSPORT_FAILURE"},
    {static_cast<HRESULT>(WBEM_E_INVALID_QUERY), "WBEM_E_INVALID_QUERY"},
    {static_cast<HRESULT>(WBEM_E_INVALID_QUERY_TYPE), "WBEM_E_INVALID_QUERY_TYPE"},
    {static_cast<HRESULT>(WBEM_E_SHUTTING_DOWN), "WBEM_E_SHUTTING_DOWN"},
}};

}  // namespace

std::unique_ptr<WindowsSources> system_sources() {
    return std::make_unique<SystemSources>();
}

WmiValue wmi_value(const VARIANT& value) {
    switch (V_VT(&value)) {
        case VT_BSTR: {
            const BSTR text = V_BSTR(&value);
            if (text == nullptr) return std::string();
            return narrow(text, ::SysStringLen(text));
        }
        case VT_I1:
            return std::int64_t{V_I1(&value)};
        case VT_UI1:
            return std::int64_t{V_UI1(&value)};
        case VT_I2:
            return std::int64_t{V_I2(&value)};
        case VT_UI2:
            return std::int64_t{V_UI2(&value)};
        case VT_I4:
            return std::int64_t{V_I4(&value)};
        case VT_UI4:
            return std::int64_t{V_UI4(&value)};
        case VT_INT:
            return std::int64_t{V_INT(&value)};
        case VT_UINT:
            return std::int64_t{V_UINT(&value)};
        case VT_I8:
            return std::int64_t{V_I8(&value)};
        case VT_UI8:
            if (V_UI8(&value) > static_cast<ULONGLONG>(std::numeric_limits<std::int64_t>::max()))
                return std::monostate{};
            return static_cast<std::int64_t>(V_UI8(&value));
        case VT_BOOL:
            return V_BOOL(&value) != VARIANT_FALSE;
        default:
            return std::monostate{};
    }
}

std::string wmi_error_text(HRESULT code) {
    const auto hex = static_cast<std::uint32_t>(code);
    for (const auto& known : kWbemNames)
        if (known.code == code) return fmt::format("{} (0x{:08X})", known.name, hex);
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 ? narrow(message, length) : std::string();
    ::LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "HRESULT";
    return fmt::format("{} (0x{:08X})", text, hex);
}

}  // namespace orvik_sysinfo::os::windows_os
