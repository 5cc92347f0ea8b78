// File system over the game folders and their packs.
#pragma once

void FS_InitFilesystem();
const char *FS_Gamedir();
int FS_LoadFile(const char *path, void **buffer);
void FS_FreeFile(void *buffer);
