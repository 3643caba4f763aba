// The procedure entry named by the module header.
#pragma once

int proc_main();
