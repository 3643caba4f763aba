// The host's own interface to its data services, used by the entries of
// vector 212 and by host code that opens the procedure's data sets (DATA=,
// OUT=, OUTEST=): open by name, attach a BY list, read and write records.
// Failures are logged (catalogue 129) and reported by the result.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_data.h"
#include "data/ds_object.h"

// Opens LIB.MEMBER (libref blank or empty: WORK) or, when quoted, the file
// path as given. mode is kDsOpenRead or kDsOpenCreate. NULL on failure.
HostDataSet* data_open(const std::string& libref, const std::string& member, bool quoted, uint32_t mode);
// The same from an open descriptor (host_ds_open).
HostDataSet* data_open_desc(const DsOpenDesc& desc);

struct ByRequest {
  std::string name;
  bool descending = false;
};
// Attaches a BY list to an input data set before its first group. False
// with a reason when a name is unknown.
bool data_attach_by(HostDataSet* ds, const std::vector<ByRequest>& vars, bool notsorted, std::string& reason);

// The member committed last in the run ("LIB.MEMBER" or a path), for tests.
std::string data_last_committed();

// BY groups and passes.
int32_t data_next_group(DataSetObject& d);
void data_pass_start(DataSetObject& d, int32_t code);

// The record routines: the next record of the current group into io, the
// current record of an output appended.
int32_t data_read_record(DataSetObject& d, HostRecordIo* io);
int32_t data_write_record(DataSetObject& d);
// The record reference of xoinfo item 18.
const void* data_record_reference(DataSetObject& d);

// Moves of read lists and output definitions.
void data_list_move(VarListObject& l, const void* source, void* destination);
// Adds the move of variable V to OFFSET at DESTINATION (NULL: the one given
// at move time) to the list, joined to the run before it where it can be.
void data_list_add(VarListObject& l, const Variable& v, int32_t offset, void* destination, int32_t length, int32_t code);
void data_def_move(OutDefObject& def, const void* reference, void* record);

// Closing: delete 1 drops a WORK member made in the step.
int32_t data_close(DataSetObject& d, bool delete_work);

// The routine table every data set carries.
extern const HostDsRoutines kDataSetRoutines;
