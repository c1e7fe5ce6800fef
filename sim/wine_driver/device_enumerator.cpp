// mmdevapi.dll for the Wine tier's prefix: the audio device enumerator, reduced to the one answer
// Wine's winmm asks of it at start-up, the file name of the MIDI driver to load ("Wine info
// device", property DEVPKEY_Device_Driver). It names wineqlx.drv. Wine's own enumerator loads a
// driver only when that driver has a Unix side (Wine 9 and later), which ours, a plain PE driver,
// does not have; with this one in its place, winmm loads wineqlx.drv under Wine 8 and Wine 10 alike.
// Every other request is refused: the updater plays no audio.
// A Windows module: the host build compiles nothing of it (its lint pass sees every source).
#if defined(_WIN32)

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <mmdeviceapi.h>
#include <propsys.h>
// clang-format on

#include <cwchar>

// COM interfaces have no virtual destructor by design; these objects are static and never deleted.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

constexpr GUID kEnumeratorClass = {
    0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
constexpr GUID kEnumeratorInterface = {
    0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
constexpr GUID kDeviceInterface = {
    0xd666063f, 0x1587, 0x4e43, {0x81, 0xf1, 0xb9, 0x48, 0xe8, 0x07, 0x36, 0x3f}};
constexpr GUID kPropertyStoreInterface = {
    0x886d8eeb, 0x8cf2, 0x4446, {0x8d, 0x02, 0xcd, 0xba, 0x1d, 0xbd, 0xcf, 0x99}};
constexpr GUID kUnknownInterface = {
    0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kClassFactoryInterface = {
    0x00000001, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// DEVPKEY_Device_Driver
constexpr GUID kDriverKeyFormat = {
    0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
constexpr DWORD kDriverKeyId = 11;
constexpr wchar_t kInfoDevice[] = L"Wine info device";
constexpr wchar_t kDriverFile[] = L"wineqlx.drv";

bool Same(REFGUID a, const GUID& b) { return IsEqualGUID(a, b) != FALSE; }

// The IUnknown side of a static object that answers to one interface: its lifetime is the module's,
// so counting references is not needed.
template <typename Interface, const GUID& kInterface>
class Static : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = Same(iid, kUnknownInterface) || Same(iid, kInterface) ? this : nullptr;
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

class Store final : public Static<IPropertyStore, kPropertyStoreInterface> {
public:
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
        if (key == nullptr || index != 0) {
            return E_INVALIDARG;
        }
        key->fmtid = kDriverKeyFormat;
        key->pid = kDriverKeyId;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        PropVariantInit(value);
        if (!Same(key.fmtid, kDriverKeyFormat) || key.pid != kDriverKeyId) {
            return S_OK;  // an empty value, as for any property a device does not have
        }
        // The caller frees the text with PropVariantClear, so it comes from the COM allocator.
        auto* text = static_cast<wchar_t*>(CoTaskMemAlloc(sizeof(kDriverFile)));
        if (text == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::wmemcpy(text, kDriverFile, sizeof(kDriverFile) / sizeof(wchar_t));
        value->vt = VT_LPWSTR;
        value->pwszVal = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }
};

class InfoDevice final : public Static<IMMDevice, kDeviceInterface> {
public:
    HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** store) override;
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        if (id != nullptr) {
            *id = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        if (state == nullptr) {
            return E_POINTER;
        }
        *state = DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }
};

Store store;
InfoDevice infoDevice;

HRESULT STDMETHODCALLTYPE InfoDevice::OpenPropertyStore(DWORD, IPropertyStore** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = &store;
    return S_OK;
}

class Enumerator final : public Static<IMMDeviceEnumerator, kEnumeratorInterface> {
public:
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = id != nullptr && std::wcscmp(id, kInfoDevice) == 0 ? &infoDevice : nullptr;
        return *out != nullptr ? S_OK : E_NOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return S_OK;
    }
};

Enumerator enumerator;

class Factory final : public Static<IClassFactory, kClassFactoryInterface> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return enumerator.QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!Same(clsid, kEnumeratorClass)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

#endif  // defined(_WIN32)
