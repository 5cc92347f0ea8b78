// The user-interface module binding: loading, checking and unloading
// menumod, the import services that are the client's own, and the
// null-safe wrappers of its exports.

#include "client/cl_ui.h"

#include "client/cl_module.h"
#include "client/client.h"
#include "client/keys.h"
#include "client/snd.h"
#include "ref_gl/ref_gl.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"

namespace {

// Connects the engine to the menu module through two function tables. CL_UIModule_Init fills
// cl_ui_import with engine functions, loads the module with it and checks the version before
// starting it. From then on the wrappers at the end pass calls on through the export table held in
// cl_ui_module. That record is the shared state: its exports pointer decides whether a wrapper
// does anything, and the memory functions given to the module are tied to it.
ClModule cl_ui_module = {MODULE_UI, "User Iterface", MEMPOOL_UI, nullptr, nullptr, 0, false, nullptr};
UIImport cl_ui_import;

// Null while no module is loaded, which is the test the wrappers rely on.
UIExport *CL_UIExports() { return static_cast<UIExport *>(cl_ui_module.exports); }

// A menu module that fails cannot be worked around: the program ends.
void CL_UIModule_Error(const char *text) { Com_Error(ERR_FATAL, "%s", text ? text : ""); }

// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void CL_UIModule_Print(const char *text) {
    if (text)
        Com_Printf("%s", text);
}

void CL_UIModule_GetConfigString(int index, char *buffer, int size) {
    CL_ModuleConfigString("CL_UIModule_GetConfigString", index, buffer, size);
}

void CL_UIModule_StartLocalSound(const char *name) { S_StartLocalSound(name); }

// Clears the whole table first, so a slot added to UIImport but not assigned here is null and not
// a stale pointer. Assignment is by field name; the slot order comes from the struct alone.
void CL_UIModule_FillImport(UIImport *ui) {
    *ui = UIImport{};
    ui->Error = CL_UIModule_Error;
    ui->Print = CL_UIModule_Print;
    ui->Cvar_Get = Cvar_Get;
    ui->Cvar_Set = Cvar_Set;
    ui->Cvar_ForceSet = Cvar_ForceSet;
    ui->Cvar_SetValue = Cvar_SetValue;
    ui->Cvar_VariableValue = Cvar_VariableValue;
    ui->Cvar_VariableString = Cvar_VariableString;
    ui->Cmd_AddCommand = Cmd_AddCommand;
    ui->Cmd_RemoveCommand = Cmd_RemoveCommand;
    ui->Cbuf_ExecuteText = Cbuf_ExecuteText;
    ui->Cbuf_Execute = Cbuf_Execute;
    ui->R_RenderScene = R_RenderScene;
    ui->GLimp_EndFrame = GLimp_EndFrame;
    ui->R_ModelBounds = R_ModelBounds;
    ui->R_RegisterModel = R_RegisterModel;
    ui->R_RegisterSkin = R_RegisterSkin;
    ui->R_RegisterPic = R_RegisterPic;
    ui->R_RegisterSkinFile = R_RegisterSkinFile;
    ui->R_LerpTag = R_LerpTag;
    ui->S_StartLocalSound = CL_UIModule_StartLocalSound;
    ui->CL_Quit = CL_Quit;
    ui->CL_SetKeyDest = CL_SetKeyDest;
    ui->CL_ResetServerCount = CL_ResetServerCount;
    ui->CL_GetClipboardData = CL_GetClipboardData;
    ui->Key_GetBindingBuf = Key_GetBindingBuf;
    ui->Key_ClearStates = Key_ClearStates;
    ui->Key_KeynumToString = Key_KeynumToString;
    ui->Key_SetBinding = Key_SetBinding;
    ui->Key_IsDown = Key_IsDown;
    ui->GetConfigString = CL_UIModule_GetConfigString;
    ui->FS_LoadFile = FS_LoadFile;
    ui->FS_FreeFile = FS_FreeFile;
    ui->FS_FileExists = FS_FileExists;
    ui->FS_GetFileList = FS_GetFileList;
    ui->FS_Gamedir = FS_Gamedir;
    // The slots have no parameter for the calling module, so the template argument binds these
    // five functions to this module's record at compile time.
    ui->Mem_AllocPool = CL_ModuleMemAllocPool<&cl_ui_module>;
    ui->Mem_Alloc = CL_ModuleMemAlloc<&cl_ui_module>;
    ui->Mem_Free = CL_ModuleMemFree<&cl_ui_module>;
    ui->Mem_FreePool = CL_ModuleMemFreePool<&cl_ui_module>;
    ui->Mem_EmptyPool = CL_ModuleMemEmptyPool<&cl_ui_module>;
    ui->Draw_ScaledPic = Draw_ScaledPic;
}

}  // namespace

bool CL_UIModule_Loaded() { return cl_ui_module.exports != nullptr; }

// Shuts down any module still loaded first, so it can be called again to reload the menu. The
// import table has static storage and therefore stays valid after this function returns.
void CL_UIModule_Init() {
    CL_UIModule_Shutdown();
    CL_UIModule_FillImport(&cl_ui_import);
    UIExport *ui = static_cast<UIExport *>(CL_ModuleLoad(&cl_ui_module, &cl_ui_import, "Failed to load UI dll"));

    ClModuleCall call(&cl_ui_module);
    const int version = ui->GetAPIVersion();
    // The version is compared before Init is called, because a module built for another version
    // may lay out its table differently. GetAPIVersion is the first slot.
    if (version != UI_API_VERSION) {
        CL_ModuleUnload(&cl_ui_module);
        Com_Error(ERR_FATAL, "ui version is %i, not %i", version, UI_API_VERSION);
    }
    // The video size is handed over only here; none of the wrappers below passes a later change
    // on.
    ui->Init(vid_size.width, vid_size.height);
}

// Can be called with nothing loaded: the entry passed on is then null. CL_UIModule_Init depends on
// this for its first run.
void CL_UIModule_Shutdown() {
    UIExport *ui = CL_UIExports();
    CL_ModuleShutdown(&cl_ui_module, ui ? ui->Shutdown : nullptr);
}

void CL_UIModule_Refresh(int background) {
    if (UIExport *ui = CL_UIExports()) {
        // Named so that it lives until the end of the block and covers the call into the module;
        // an unnamed temporary would be gone before that call.
        ClModuleCall call(&cl_ui_module);
        ui->Refresh(cls.realtime, Com_ClientState(), Com_ServerState(), background);
    }
}

void CL_UIModule_DrawConnectScreen(int background) {
    if (UIExport *ui = CL_UIExports()) {
        ClModuleCall call(&cl_ui_module);
        // The module receives a pointer into cls and not a copy, so the name it sees changes when
        // the client connects elsewhere.
        ui->DrawConnectScreen(cls.servername, cls.connect_count, background);
    }
}

void CL_UIModule_Keydown(int key) {
    if (UIExport *ui = CL_UIExports()) {
        ClModuleCall call(&cl_ui_module);
        ui->Keydown(key);
    }
}

void CL_UIModule_MouseMove(int dx, int dy) {
    if (UIExport *ui = CL_UIExports()) {
        ClModuleCall call(&cl_ui_module);
        ui->MouseMove(dx, dy);
    }
}

void CL_UIModule_MenuMain() {
    if (UIExport *ui = CL_UIExports()) {
        ClModuleCall call(&cl_ui_module);
        ui->MenuMain();
    }
}

// An entry that arrives while no module is loaded is dropped, not kept for later.
void CL_UIModule_AddToServerList(const char *address, const char *info) {
    if (UIExport *ui = CL_UIExports()) {
        ClModuleCall call(&cl_ui_module);
        ui->AddToServerList(address, info);
    }
}
