#pragma once
// What becomes of a file's output, and of an input moved aside so that the
// output could take its name, decided in one place once the filter has ended.
//
//   filter ended well, output finished      kept; an in-place original is
//                                            removed only after the new file's
//                                            data and directory are synced, and
//                                            the new file takes its permission
//                                            bits (owner and group where allowed)
//   filter ended well, output unfinished    completed by the writer (padded to
//                                            its announced length)
//   filter failed (status, signal, report)  an in-place original back under its
//                                            name, replacing what the run wrote
//                                            there; lotrun's own unfinished
//                                            output kept with only the frames
//                                            written and a header that says so
//   break, or a question nobody answered    as a failure, and an output this run
//                                            made under another name is removed
//   refused set-up, failed write            no file (the writer removes it)
//
// A crash of the machine at any moment leaves the original under its name, or
// under its temporary name beside a complete new file. A name this run has
// written (its own output, or a name handed to the filter through a name query
// or announced with "ename=" or "dname=") is never written again, nor is an
// input of the list whose turn has not come (the file being read is moved
// aside instead): that file is skipped with a reason and counted as failed.

#include <string_view>

#include "host/host_context.h"

namespace host {

// After the run of the filter on the current file; `succeeded` as the batch
// loop judged it from FileState.outcome.
void settle_output(HostContext& context, bool succeeded);

// True, with the file skipped (its outcome failed with the reason, the
// conversation ended), when `name` stands for a file this run already wrote
// or for a listed input it has yet to read.
bool refuse_rewrite(HostContext& context, std::string_view name);

// Notes a name handed to the filter (or announced by it) for its own output.
void note_handed_name(HostContext& context, std::string_view name);

// True when writing `name` would replace the input being read (or the file it
// was moved aside to): decided by device and inode, never by the text.
bool replaces_input(const HostContext& context, std::string_view name);

}  // namespace host
