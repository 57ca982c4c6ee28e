// Load failures particular to the Windows loader, in words: a function
// missing from a library that is there (error 127), a side-by-side assembly
// that is not installed (14001), and a delay-loaded library or function
// that is missing when the module first calls it (0xC06D007E, 0xC06D007F).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "census/diagnosis/diagnosis.h"
#include "census/diagnosis/library_search.h"

namespace census {

constexpr std::uint32_t kProcedureNotFound = 127;    // ERROR_PROC_NOT_FOUND
constexpr std::uint32_t kSideBySideMissing = 14001;  // ERROR_SXS_CANT_GEN_ACTCTX
constexpr std::uint32_t kDelayLoadLibraryMissing = 0xC06D007E;
constexpr std::uint32_t kDelayLoadFunctionMissing = 0xC06D007F;
// Wine loads a module whose import is missing from a library and binds the
// import to a stub that raises this when called, where Windows refuses the
// load with 127.
constexpr std::uint32_t kWineStubCalled = 0x80000100;

// Each empty when the files do not show the cause.
Diagnosis diagnoseMissingFunction(const Module& module);
Diagnosis diagnoseSideBySide(const Module& module);
// For a probe that ended with one of the two delay-load codes: never empty,
// since the code alone says which kind of file was missing.
Diagnosis diagnoseDelayLoad(const Module& module, const ModuleResult& result,
                            const std::string& where);

// For a probe that ended with kWineStubCalled: the import a library lacks,
// when the files show it; `unresolved-symbol` unnamed when the search
// stopped before it could tell; else empty.
Diagnosis diagnoseStubCall(const Module& module, const ModuleResult& result,
                           const std::string& where, const SearchBounds& bounds = {});

// Whether the module's side-by-side assemblies provide a library
// (msvcr90.dll from WinSxS): never missing from the folders, whatever they
// hold. The manifest is read once, here.
std::function<bool(const std::string&)> providedByAssemblies(const Module& module);

}  // namespace census
