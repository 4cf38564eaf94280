# BADWRITE.COM <n> <program> [args...]
#
# Runs <program> (full file name) as DOS would on a disk with one bad
# sector: the <n>-th int 21h AH=40h (hex, 1 the first) that the program
# makes to a file (a handle from 5 on; 0-4 are the standard devices) fails
# with carry set and AX = 1Dh (write fault), writing nothing; every other
# call goes on to DOS. Ends with the program's exit code; 1 on a bad command
# line, 2 when its own work fails (the EXEC included).

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .include "tests/e2e/dos/helpers/exec.inc"

        .text
        .globl  _start
_start:
        cld
        # Give back the memory beyond image and stack: EXEC needs room.
        keep_only_image_and_stack
        end_command_tail_with_cr
        call    get_hex
        jc      usage
        test    %ax, %ax
        jz      usage
        mov     %ax, bad_write
        mov     $program_name, %di
        call    get_token
        jc      usage
        copy_child_tail

        hook_vector 0x21, dos_hook, old_int21
        push    %ds
        pop     %es

        set_exec_block child_tail
        exec_program 0
        restore_after_exec
        sbb     %bp, %bp    # BP: -1 when EXEC failed

        push    %ds
        lds     old_int21, %dx
        mov     $0x2521, %ax
        int     $0x21
        pop     %ds
        test    %bp, %bp
        jnz     fail
        mov     $0x4d, %ah
        int     $0x21
        mov     $0x4c, %ah
        int     $0x21

# Int 21h while the child runs: the chosen write to a file fails, the rest
# goes on to DOS.
dos_hook:
        cmp     $0x40, %ah
        jne     to_dos
        cmp     $5, %bx
        jb      to_dos
        incw    %cs:writes
        push    %ax
        mov     %cs:writes, %ax
        cmp     %cs:bad_write, %ax
        pop     %ax
        jne     to_dos
        mov     $0x1d, %ax    # write fault
        push    %bp
        mov     %sp, %bp
        orb     $0x01, 6(%bp)    # carry in the caller's flags
        pop     %bp
        iret
to_dos:
        ljmp    *%cs:old_int21

        .include "tests/e2e/dos/helpers/get_hex.inc"
        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/text.inc"

usage_text:
        .ascii  "usage: BADWRITE n program [args...]\r\n"
usage_end:

saved_ss:       .word 0
saved_sp:       .word 0
old_int21:      .word 0, 0
writes:         .word 0
bad_write:      .word 0

        exec_block_data

program_name:   .skip 128
child_tail:     .skip 130

        .balign 2
        .skip   512
stack_top:
image_end:
