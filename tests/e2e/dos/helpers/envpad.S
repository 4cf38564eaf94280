# ENVPAD.COM <program> [args...]
#
# Runs <program> (full file name) with a copy of our environment in which
# every value ends in a blank and a tab: what "SET NAME=value " leaves on a
# DOS whose SET keeps them, which the batch files of DOSBox's shell and of
# FreeCOM do not. Ends with the program's exit code; 1 on a bad command
# line, 2 when its own work fails (the EXEC included, or an environment
# larger than the copy's room).

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .include "tests/e2e/dos/helpers/exec.inc"

        ENVIRONMENT_SEGMENT = 0x2c  # in the PSP
        ROOM = 1536  # for the copy: COMMAND /E:1024 and what the padding adds

        .text
        .globl  _start
_start:
        cld
        keep_only_image_and_stack
        end_command_tail_with_cr
        mov     $program_name, %di
        call    get_token
        jc      usage
        copy_child_tail

        # The copy: each string with " \t" before its 0, then the 0 that
        # ends the block (DOS adds the program's name behind it).
        mov     $environment, %di
        push    %ds
        mov     ENVIRONMENT_SEGMENT, %ax
        mov     %ax, %ds
        xor     %si, %si
next_string:
        cmpb    $0, (%si)
        je      block_end
copy_byte:
        lodsb
        test    %al, %al
        jz      string_end
        stosb
        jmp     copy_byte
string_end:
        mov     $0x0920, %ax    # a blank, then a tab
        stosw
        xor     %al, %al
        stosb
        cmp     $environment + ROOM - 8, %di
        jb      next_string
        pop     %ds
        jmp     fail
block_end:
        pop     %ds
        xor     %al, %al
        stosb

        set_exec_block child_tail
        mov     $environment, %ax
        shr     $4, %ax
        mov     %cs, %bx
        add     %bx, %ax
        mov     %ax, exec_env
        exec_program 0
        restore_after_exec
        jc      fail
        mov     $text_buffer, %di    # nothing of ours to say
        exit_with_text_and_child_code

        .include "tests/e2e/dos/helpers/exit.inc"

        .include "tests/e2e/dos/helpers/text.inc"

usage_text:
        .ascii  "usage: ENVPAD program [args...]\r\n"
usage_end:

saved_ss:       .word 0
saved_sp:       .word 0

        exec_block_data

program_name:   .skip 128
child_tail:     .skip 130
text_buffer:    .skip 2

        .balign 16
environment:    .skip ROOM

        .balign 2
        .skip   512
stack_top:
image_end:
