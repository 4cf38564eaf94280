# MEMSIZE.COM <program> <file>
#
# Loads <program> without running it (EXEC, AL=1) and writes to <file> the
# memory DOS gave it, in decimal paragraphs, from the memory control blocks
# in front of its PSP and of its environment:
#   program_paragraphs=N      the block holding PSP and image (MCB size word)
#   environment_paragraphs=N
# Then it frees both blocks and makes its own PSP current again.
# When the load fails, <file> gets "LOAD n" with the DOS error code n.
# Ends with 0, 1 on a bad command line, 2 when a DOS call fails.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .include "tests/e2e/dos/helpers/exec.inc"
        .text
        .globl  _start
_start:
        cld
        keep_only_image_and_stack
        end_command_tail_with_cr
        mov     $program_name, %di
        call    get_token
        jc      usage
        mov     $file_name, %di
        call    get_token
        jc      usage

        set_exec_block empty_tail

        mov     %ss, %cs:saved_ss
        mov     %sp, %cs:saved_sp
        push    %ds
        pop     %es
        mov     $program_name, %dx
        mov     $exec_block, %bx
        mov     $0x4b01, %ax
        int     $0x21
        restore_after_exec
        mov     $text_buffer, %di
        jnc     loaded
        push    %ax
        mov     $load_text, %si
        call    put_string
        pop     %ax
        call    put_decimal
        call    put_line_end
        jmp     write_text_file

loaded:
        # The loaded program's PSP is now the current one.
        mov     $0x62, %ah
        int     $0x21
        mov     %bx, child_psp
        mov     %bx, %es
        mov     %es:0x2c, %ax
        mov     %ax, child_env
        push    %cs
        pop     %es

        mov     $key_program, %si
        call    put_string
        mov     child_psp, %ax
        call    put_block_size
        mov     $key_environment, %si
        call    put_string
        mov     child_env, %ax
        call    put_block_size

        mov     $0x50, %ah
        mov     %cs, %bx
        int     $0x21
        mov     $0x1a, %ah
        mov     $0x80, %dx
        int     $0x21

        mov     child_env, %es
        mov     $0x49, %ah
        int     $0x21
        jc      fail
        mov     child_psp, %es
        mov     $0x49, %ah
        int     $0x21
        jc      fail
        push    %cs
        pop     %es
        jmp     write_text_file

        .include "tests/e2e/dos/helpers/exit.inc"
        .include "tests/e2e/dos/helpers/text_file.inc"

# Size word of the memory control block in front of segment AX, appended
# at DI in decimal with a line end.
put_block_size:
        dec     %ax
        push    %es
        mov     %ax, %es
        mov     %es:3, %ax
        pop     %es
        call    put_decimal
        call    put_line_end
        ret

        .include "tests/e2e/dos/helpers/text.inc"

usage_text:
        .ascii  "usage: MEMSIZE program file\r\n"
usage_end:
load_text:       .asciz "LOAD "
key_program:     .asciz "program_paragraphs="
key_environment: .asciz "environment_paragraphs="
empty_tail:      .byte 0, 0x0d

        .balign 2
saved_ss:       .word 0
saved_sp:       .word 0
child_psp:      .word 0
child_env:      .word 0
        exec_block_data
load_entry:     .word 0, 0, 0, 0

program_name:   .skip 128
file_name:      .skip 128
text_buffer:    .skip 96

        .balign 2
        .skip   512
stack_top:
image_end:
