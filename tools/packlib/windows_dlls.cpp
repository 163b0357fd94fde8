// SPDX-License-Identifier: Zlib
// The DLLs of Windows itself; see windows_dlls.h.
//
// Where the names come from, all Microsoft's documentation:
//   - the DLL that the Requirements table of each Win32 function's reference names
//     (learn.microsoft.com, "Programming reference for the Win32 API"), for the
//     import libraries of the Windows SDK: kernel32.lib names kernel32.dll, and so on;
//   - the KnownDLLs of Windows 10 and 11 (the registry's list under Session
//     Manager\KnownDLLs), which the loader maps from the system folder;
//   - the API sets ("API sets", Windows' own documentation): every api-ms-win-* and
//     ext-ms-* name is a contract that Windows resolves itself, taken here as a
//     prefix. The Universal C Runtime (ucrtbase.dll, api-ms-win-crt-*) is part of
//     Windows from Windows 10 on ("Universal CRT deployment"); msvcrt.dll is a
//     system DLL throughout.
// Windows 10 and 11 are the baseline. Windows 7 and 8.1 lack the Universal C
// Runtime unless an update or a Visual C++ Redistributable brought it, and several
// API sets, d3d12.dll and (on 7) shcore.dll; docs/packer.md says so.
// Not Windows': the runtimes that compilers ship (VCRUNTIME140*.dll, MSVCP140*.dll,
// the other Visual C++ runtimes, mingw-w64's libstdc++-6.dll, libgcc_s_*.dll,
// libwinpthread-1.dll), the Direct3D extension libraries (d3dx*), and drivers'
// libraries (vulkan-1.dll, nvcuda.dll, opencl.dll).
#include "windows_dlls.h"

#include "names.h"

#include <cstring>
#include <iterator>
#include <set>

namespace pack {

namespace {

// Lower case; kept in order for the reader, though the look-up does not rely on it.
const char* const kWindowsDlls[] = {
    "aclui.dll", "activeds.dll", "advapi32.dll", "advpack.dll", "amsi.dll", "authz.dll", "avicap32.dll",
    "avifil32.dll", "avrt.dll", "bcrypt.dll", "bcryptprimitives.dll", "bluetoothapis.dll", "bthprops.cpl",
    "cabinet.dll", "certadm.dll", "certcli.dll", "certpoleng.dll", "cfgmgr32.dll", "chakra.dll", "clbcatq.dll",
    "clfsw32.dll", "clusapi.dll", "combase.dll", "comctl32.dll", "comdlg32.dll", "coml2.dll", "compstui.dll",
    "comsvcs.dll", "credui.dll", "crypt32.dll", "cryptdll.dll", "cryptnet.dll", "cryptsp.dll", "cryptui.dll",
    "cryptxml.dll", "cscapi.dll", "d2d1.dll", "d3d10.dll", "d3d10_1.dll", "d3d11.dll", "d3d12.dll", "d3d9.dll",
    "d3dcompiler_47.dll", "davclnt.dll", "dbgeng.dll", "dbghelp.dll", "dcomp.dll", "ddraw.dll", "devmgr.dll",
    "devobj.dll", "dhcpcsvc.dll", "dhcpcsvc6.dll", "difxapi.dll", "dinput8.dll", "dnsapi.dll", "drvstore.dll",
    "dsound.dll", "dsparse.dll", "dsprop.dll", "dsreg.dll", "dsrole.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll",
    "dxva2.dll", "eappcfg.dll", "eappprxy.dll", "efswrt.dll", "elscore.dll", "esent.dll", "evr.dll",
    "faultrep.dll", "fltlib.dll", "fontsub.dll", "fwpuclnt.dll", "gdi32.dll", "gdi32full.dll", "gdiplus.dll",
    "glu32.dll", "hid.dll", "hlink.dll", "httpapi.dll", "icm32.dll", "icmp.dll", "icmui.dll", "ieframe.dll",
    "iertutil.dll", "imagehlp.dll", "imgutil.dll", "imm32.dll", "inetcomm.dll", "inkobjcore.dll",
    "iphlpapi.dll", "iscsidsc.dll", "kernel32.dll", "kernelbase.dll", "ksuser.dll", "ktmw32.dll",
    "loadperf.dll", "lz32.dll", "magnification.dll", "mapi32.dll", "mf.dll", "mfplat.dll", "mfplay.dll",
    "mfreadwrite.dll", "mgmtapi.dll", "mi.dll", "mmdevapi.dll", "mpr.dll", "mprapi.dll", "mqrt.dll",
    "msacm32.dll", "mscms.dll", "mscoree.dll", "msctf.dll", "msdmo.dll", "msdrm.dll", "mshtml.dll", "msi.dll",
    "msimg32.dll", "msports.dll", "msrating.dll", "mssign32.dll", "mstask.dll", "msvcp_win.dll", "msvcrt.dll",
    "msvfw32.dll", "mswsock.dll", "mtxdm.dll", "ncrypt.dll", "ndfapi.dll", "netapi32.dll", "netsh.dll",
    "newdev.dll", "normaliz.dll", "nsi.dll", "ntdll.dll", "ntdsapi.dll", "ntlanman.dll", "ntmarta.dll",
    "ntquery.dll", "odbc32.dll", "odbccp32.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "olecli32.dll",
    "oledlg.dll", "olepro32.dll", "olesvr32.dll", "opengl32.dll", "p2p.dll", "p2pgraph.dll", "pdh.dll",
    "peerdist.dll", "powrprof.dll", "prntvpt.dll", "propsys.dll", "psapi.dll", "quartz.dll", "query.dll",
    "rasapi32.dll", "rasdlg.dll", "resutils.dll", "riched20.dll", "rometadata.dll", "rpcns4.dll",
    "rpcproxy.dll", "rpcrt4.dll", "rstrtmgr.dll", "rtm.dll", "rtutils.dll", "rtworkq.dll", "samlib.dll",
    "sas.dll", "scarddlg.dll", "schannel.dll", "sechost.dll", "secur32.dll", "sensapi.dll", "sensorsapi.dll",
    "setupapi.dll", "sfc.dll", "shcore.dll", "shdocvw.dll", "shell32.dll", "shfolder.dll", "shlwapi.dll",
    "slc.dll", "slcext.dll", "slwga.dll", "snmpapi.dll", "spoolss.dll", "srclient.dll", "srpapi.dll",
    "sspicli.dll", "sti.dll", "t2embed.dll", "tapi32.dll", "tbs.dll", "tdh.dll", "traffic.dll", "txfw32.dll",
    "ucrtbase.dll", "uiautomationcore.dll", "urlmon.dll", "user32.dll", "userenv.dll", "usp10.dll",
    "uxtheme.dll", "vdmdbg.dll", "version.dll", "virtdisk.dll", "vssapi.dll", "wcmapi.dll", "wdsclientapi.dll",
    "webauthn.dll", "webservices.dll", "websocket.dll", "wecapi.dll", "wer.dll", "wevtapi.dll", "wiaservc.dll",
    "wimgapi.dll", "win32u.dll", "winbio.dll", "windows.storage.dll", "windowscodecs.dll", "winfax.dll",
    "winhttp.dll", "wininet.dll", "winmm.dll", "winscard.dll", "winspool.drv", "winsta.dll", "wintrust.dll",
    "winusb.dll", "wlanapi.dll", "wldap32.dll", "wmi.dll", "wofutil.dll", "wow64.dll", "wow64cpu.dll",
    "wow64win.dll", "ws2_32.dll", "wscapi.dll", "wsclient.dll", "wsdapi.dll", "wsmsvc.dll", "wsnmp32.dll",
    "wsock32.dll", "wtsapi32.dll", "xaudio2_8.dll", "xaudio2_9.dll", "xinput1_4.dll", "xinput9_1_0.dll",
    "xmllite.dll",
};

// The API sets: contracts, resolved by Windows whatever their version suffix.
const char* const kWindowsPrefixes[] = {"api-ms-win-", "ext-ms-"};
// The runtimes of mingw-w64's compiler and of Microsoft's, by the start of their names.
const char* const kMingwRuntimes[] = {"libstdc++", "libgcc_s_", "libwinpthread", "libgomp",
                                      "libssp",    "libquadmath", "libatomic"};
const char* const kMsvcRuntimes[] = {"vcruntime", "msvcp", "concrt", "vccorlib", "vcomp", "msvcr", "mfc"};

// Whether `s` begins with one of `prefixes`.
template <size_t N>
bool StartsWithAny(const std::string& s, const char* const (&prefixes)[N]) {
    for (const char* prefix : prefixes)
        if (s.compare(0, std::strlen(prefix), prefix) == 0) return true;
    return false;
}

}  // namespace

std::string DllKey(const std::string& name) {
    std::string s = FoldedName(name);
    if (s.find('.') == std::string::npos) s += ".dll";
    return s;
}

bool IsWindowsDll(const std::string& name) {
    const std::string s = DllKey(name);
    if (StartsWithAny(s, kWindowsPrefixes)) return true;
    static const std::set<std::string> dlls(std::begin(kWindowsDlls), std::end(kWindowsDlls));
    return dlls.count(s) != 0;
}

std::string MissingDllMend(const std::string& name) {
    const std::string s = DllKey(name);
    if (StartsWithAny(s, kMingwRuntimes))
        return "carry it in the setup, or link the program with -static (it is a runtime of mingw-w64's compiler)";
    if (StartsWithAny(s, kMsvcRuntimes))
        return "carry it in the setup, have the Visual C++ Redistributable installed first, or build the "
               "program with the static runtime (/MT) (it is a runtime of Microsoft's compiler)";
    return "carry it in the setup";
}

}  // namespace pack
