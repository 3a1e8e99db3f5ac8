// SPDX-License-Identifier: GPL-3.0-or-later
#include <app/app_entry.h>

int main(int argc, char** argv) {
    return shelfwise::app::run_shelfwise(argc, argv);
}
