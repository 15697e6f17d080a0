#pragma once
#include <sys/types.h>

#include <filesystem>

namespace talvo {

// Makes every file this process creates from now on, and every one its helper processes
// (the web view's storage included) create, readable by the user alone. Remembers the mask
// the user had, for files written for the user elsewhere and for programs started for them.
void keep_new_files_private();

// The file-creation mask the process started with.
mode_t user_umask();

// Makes the data folder and everything below it private to the user: folders 0700, files
// 0600. Links are left alone (their targets are not ours to change). Best effort: a file
// system without modes (or an entry of another owner) keeps what it has.
void make_folder_private(const std::filesystem::path& folder);

}  // namespace talvo
