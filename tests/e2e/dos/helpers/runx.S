# RUNX.COM <outfile> <errfile> <rcfile> <program> [args...]
#
# Runs <program> (full file name, e.g. BAUDCFG.EXE) with standard output
# redirected to <outfile> and standard error to <errfile>, then writes the
# child's exit code in decimal plus CR LF to <rcfile>. The DOS command
# interpreter can redirect standard output only, hence this helper.
# When EXEC fails, <rcfile> gets "EXEC n" with the DOS error code n; when
# the child's end left SS:SP elsewhere than at the EXEC, "STACK n" with its
# exit code n; when it left int 22h elsewhere than at our return from EXEC,
# "INT22 n".
# RUNX itself ends with 0, 1 on a bad command line, 2 when a file or
# handle operation fails before the child runs.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .include "tests/e2e/dos/helpers/exec.inc"
        .text
        .globl  _start
_start:
        cld
        # DOS gave this .COM all memory; give back what lies beyond the
        # image and stack so that EXEC has room for the child.
        keep_only_image_and_stack
        end_command_tail_with_cr
        mov     $out_name, %di
        call    get_token
        jc      usage
        mov     $err_name, %di
        call    get_token
        jc      usage
        mov     $rc_name, %di
        call    get_token
        jc      usage
        mov     $program_name, %di
        call    get_token
        jc      usage

        copy_child_tail

        mov     $out_name, %dx
        call    create_file
        jc      fail
        mov     %ax, out_handle
        mov     $err_name, %dx
        call    create_file
        jc      fail
        mov     %ax, err_handle

        # Keep copies of the console handles, then point 1 and 2 at the files.
        mov     $1, %bx
        call    dup_handle
        jc      fail
        mov     %ax, saved_stdout
        mov     $2, %bx
        call    dup_handle
        jc      fail
        mov     %ax, saved_stderr

        mov     out_handle, %bx
        mov     $1, %cx
        call    force_dup
        jc      fail
        mov     err_handle, %bx
        mov     $2, %cx
        call    force_dup
        jc      fail
        mov     out_handle, %bx
        call    close_handle
        mov     err_handle, %bx
        call    close_handle

        set_exec_block child_tail

        # DOS may return from EXEC with any register changed, the stack
        # pointer included; only CS:IP can be trusted.
        mov     %ss, %cs:saved_ss
        mov     %sp, %cs:saved_sp
        # The child starts with ESP's high half set, as a parent that uses
        # 32-bit registers may leave it: start-up code that relies on ESP
        # must clear it first. DOS sets only SP for the child.
        orl     $0xA5A50000, %esp
        push    %ds
        pop     %es
        mov     $program_name, %dx
        mov     $exec_block, %bx
        mov     $0x4b00, %ax
        int     $0x21
exec_return:
        # Nothing below touches the carry flag before the jnc.
        cli
        mov     %ss, %cs:returned_ss
        mov     %sp, %cs:returned_sp
        mov     %cs:saved_ss, %ss
        movzwl  %cs:saved_sp, %esp
        sti
        push    %cs
        pop     %ds
        push    %cs
        pop     %es
        cld
        jnc     exec_ok
        mov     %ax, exec_error
        movb    $1, exec_failed
exec_ok:

        # Back to the console.
        mov     saved_stdout, %bx
        mov     $1, %cx
        call    force_dup
        mov     saved_stdout, %bx
        call    close_handle
        mov     saved_stderr, %bx
        mov     $2, %cx
        call    force_dup
        mov     saved_stderr, %bx
        call    close_handle

        mov     $text_buffer, %di
        cmpb    $0, exec_failed
        je      child_code
        mov     $exec_text, %si
        call    put_string
        mov     exec_error, %ax
        call    put_decimal
        jmp     write_rc
child_code:
        # DOS 3 and later give the parent its stack back as it was at the
        # EXEC; a child whose end moved it gets "STACK " before its code.
        mov     returned_ss, %ax
        cmp     saved_ss, %ax
        jne     stack_moved
        mov     returned_sp, %ax
        cmp     saved_sp, %ax
        je      stack_kept
stack_moved:
        mov     $stack_text, %si
        call    put_string
stack_kept:
        # DOS set int 22h from the child's terminate address, which is our
        # return from EXEC; a child that hooked it and left it elsewhere gets
        # "INT22 " before its code.
        push    %es
        mov     $0x3522, %ax
        int     $0x21
        mov     %es, %ax
        pop     %es
        cmp     $exec_return, %bx
        jne     int22_moved
        mov     %cs, %cx
        cmp     %cx, %ax
        je      int22_kept
int22_moved:
        mov     $int22_text, %si
        call    put_string
int22_kept:
        mov     $0x4d, %ah
        int     $0x21
        xor     %ah, %ah
        call    put_decimal
write_rc:
        mov     $0x0a0d, %ax
        stosw
        mov     $rc_name, %dx
        call    create_file
        jc      fail
        mov     %ax, %bx
        mov     %di, %cx
        sub     $text_buffer, %cx
        mov     $text_buffer, %dx
        mov     $0x40, %ah
        int     $0x21
        call    close_handle
        mov     $0x4c00, %ax
        int     $0x21

        .include "tests/e2e/dos/helpers/exit.inc"

        .include "tests/e2e/dos/helpers/text.inc"

# DS:DX ASCIIZ name -> AX handle; carry on error.
create_file:
        mov     $0x3c, %ah
        xor     %cx, %cx
        int     $0x21
        ret

# BX handle -> AX new handle.
dup_handle:
        mov     $0x45, %ah
        int     $0x21
        ret

# Make handle CX refer to the file of handle BX.
force_dup:
        mov     $0x46, %ah
        int     $0x21
        ret

close_handle:
        mov     $0x3e, %ah
        int     $0x21
        ret

usage_text:
        .ascii  "usage: RUNX outfile errfile rcfile program [args...]\r\n"
usage_end:
exec_text:
        .asciz  "EXEC "
stack_text:
        .asciz  "STACK "
int22_text:
        .asciz  "INT22 "

saved_ss:       .word 0
saved_sp:       .word 0
returned_ss:    .word 0
returned_sp:    .word 0
out_handle:     .word 0
err_handle:     .word 0
saved_stdout:   .word 0
saved_stderr:   .word 0
exec_error:     .word 0
exec_failed:    .byte 0

        exec_block_data

out_name:       .skip 128
err_name:       .skip 128
rc_name:        .skip 128
program_name:   .skip 128
child_tail:     .skip 130
text_buffer:    .skip 32

        .balign 2
        .skip   512
stack_top:
image_end:
